// A serial device (a tty): opened exclusively, set raw at the chosen rate, with RTS
// on and a USB adapter's latency timer off while it is open.
#include "Links.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zelk::serial {

namespace {

class TtyLink : public Link {
 public:
  TtyLink(int fd, LatencyState latency) : m_fd(fd), m_latency(latency) {}
  ~TtyLink() override {
    RestoreLatency(m_fd, m_latency);
    // The exclusive mark stays on a tty that another process still holds open (the
    // simulated gimbal holds its line), so it is taken off before closing.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
  }
  int Descriptor() const override { return m_fd; }

  Io Send(const unsigned char* bytes, std::size_t count) override {
    const ssize_t w = ::write(m_fd, bytes, count);
    if (w > 0) return Io::Done(static_cast<std::size_t>(w));
    if (w == 0 || errno == EAGAIN || errno == EINTR) return Io::Again();
    return Io::Failed(errno);
  }

  Io Receive(std::string& data, std::size_t limit) override {
    const std::size_t before = data.size();
    data.resize(before + limit);
    const ssize_t r = ::read(m_fd, &data[before], limit);
    data.resize(before + (r > 0 ? static_cast<std::size_t>(r) : 0));
    if (r > 0) return Io::Done(static_cast<std::size_t>(r));
    if (r == 0) return Io::Ended(EIO);  // the other side hung up
    if (errno == EAGAIN || errno == EINTR) return Io::Again();
    return Io::Failed(errno);
  }

 private:
  int m_fd;
  LatencyState m_latency;
};

Opened Failed(Opened::Failure why, int error) {
  Opened o;
  o.failure = why;
  o.error = error;
  return o;
}

}  // namespace

Opened OpenTtyLink(const std::string& device, const OpenRequest& request) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENXIO || e == ENODEV) return Failed(Opened::Failure::NotFound, e);
    if (e == EBUSY || e == EACCES || e == EPERM) return Failed(Opened::Failure::Denied, e);
    return Failed(Opened::Failure::NotALine, e);
  }
  // Not shared with any other program: the advisory lock also holds against root,
  // whom TIOCEXCL does not stop.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return Failed(Opened::Failure::Denied, e == EWOULDBLOCK ? EBUSY : e);
  }
  if (!::isatty(fd)) {
    ::close(fd);
    return Failed(Opened::Failure::NotALine, ENOTTY);
  }
  if (request.cancel && request.cancel->load()) {
    ::close(fd);
    return Failed(Opened::Failure::Cancelled, ECANCELED);
  }
  ::ioctl(fd, TIOCEXCL);
  Opened o;
  o.link = std::make_unique<TtyLink>(fd, RequestLowLatency(fd));
  const LineResult line = ApplyLineSettings(fd, request.settings);
  if (line.failedStep != PortStep::None) {
    o.warning = line.failedStep;
    o.warningError = line.error;
  } else if (const int e = RaiseRts(fd)) {
    o.warning = PortStep::SetCommState;
    o.warningError = e;
  }
  FlushInput(fd);
  return o;
}

}  // namespace zelk::serial
