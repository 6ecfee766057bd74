// zelk-line: the line to the gimbal in a process of its own, started by the panel when it
// opens a port, on the channel it is given as descriptor 3. It owns the link, the write
// queue and the stops held for what moves; when the panel goes, however it goes, the
// stops go out and the link ends in order. See LineProcess.h.
#include "LineProcess.h"
#include "LineWalls.h"
#include "LineWire.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

int main() {
  using namespace zelk::serial;
  // Only a panel starts it, with its channel: a socket of one message a packet.
  int type = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(wire::kChannelFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) {
    std::fputs("zelk-line: started by the panel only, with its channel\n", stderr);
    return 2;
  }
  ::fcntl(wire::kChannelFd, F_SETFD, FD_CLOEXEC);
  // Nothing of the panel's but its channel: no descriptor it forgot to close.
  ::syscall(SYS_close_range, wire::kChannelFd + 1, ~0U, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // A terminal's Ctrl+C reaches the panel, which ends the line in order; never both.
  ::setpgid(0, 0);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // It reads what the gimbal and a device server send: taken over, it can start nothing,
  // trace nothing, limit or slow no other process, reach no desktop bus, and make no call
  // it does not need (LineWalls.cpp). Without these walls it does not start.
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !AllowLineCalls()) {
    std::fputs("zelk-line: cannot give up its rights\n", stderr);
    return 2;
  }
  LineProcess line(wire::kChannelFd);
  return line.Run();
}
