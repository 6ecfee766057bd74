// Only the kernel's own termios2 definitions here: <termios.h> clashes with them.
#include "LineSettings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <cerrno>

// Declared by hand because <sys/ioctl.h> brings definitions that collide with <asm/termios.h>.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace zelk::serial {

LineResult ApplyLineSettings(int fd, const PortSettings& settings) {
  LineResult r;
  const unsigned baud = settings.baud;
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) {
    r.failedStep = PortStep::GetCommState;
    r.error = errno;
    return r;
  }
  // Raw bytes both ways: no echo, no line editing, no character translation.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // These are multi-bit fields, so old values must be cleared before new ones are ORed in: CS7
  // left over from before would turn CS6 into CS8. The shifted CBAUD is the separate input rate.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  // CREAD turns the receiver on; CLOCAL ignores the carrier line, so a device without one is not
  // treated as hung up.
  tio.c_cflag |= CREAD | CLOCAL;
  switch (settings.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  switch (settings.parity) {
    case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: tio.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 with PARODD, 0 without it.
    case Parity::Mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    case Parity::None: break;
  }
  if (settings.stopBits != StopBits::One) tio.c_cflag |= CSTOPB;
  // BOTHER makes the kernel take the rates from c_ispeed and c_ospeed as plain numbers instead of
  // a coded constant.
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  // A blocking read returns as soon as one byte is there, with no timer involved.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &tio) != 0) {
    r.failedStep = PortStep::SetCommState;
    r.error = errno;
    return r;
  }
  struct termios2 back {};
  if (ioctl(fd, TCGETS2, &back) != 0) {
    r.failedStep = PortStep::SetCommState;
    r.error = errno;
    return r;
  }
  // A driver that cannot run at the rate keeps another one: that is a refusal too.
  if (back.c_ospeed != baud) {
    r.failedStep = PortStep::SetCommState;
    // The call itself succeeded and left no errno, so one is supplied.
    r.error = EINVAL;
  }
  return r;
}

int RaiseRts(int fd) {
  int bits = TIOCM_RTS;
  // TIOCMBIS raises only the bits named and leaves the other modem lines as they are.
  if (ioctl(fd, TIOCMBIS, &bits) == 0) return 0;
  const int e = errno;
  if (e == ENOTTY || e == EINVAL) return 0;
  return e;
}

void FlushInput(int fd) { ioctl(fd, TCFLSH, TCIFLUSH); }

}  // namespace zelk::serial
