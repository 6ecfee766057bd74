#include "NetLink.h"

#include "Ending.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelk::serial {

namespace {

// A frame is one segment at once; a peer that went away without a word (a cable, a
// mast's power) is noticed in about ten seconds, and so is a write it never takes.
void Tune(int fd) {
  const int on = 1, idle = 5, interval = 2, count = 3;
  const unsigned userTimeoutMs = 10000;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

}  // namespace

Connected ConnectTo(const NetAddress& address, int limitMs, const std::atomic<bool>* cancel) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int r = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (r != 0) return {-1, r == EAI_SYSTEM ? errno : ENOENT};
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  Connected result{-1, cancelled() ? ECANCELED : EHOSTUNREACH};
  for (addrinfo* a = found; a && result.fd < 0 && !cancelled(); a = a->ai_next) {
    ending::WaitForHost(a->ai_addr, end, cancel);  // what is left of it is refused as ever
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      result.error = errno;
      continue;
    }
    int e = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (e == EINPROGRESS) {
      // In short slices, so that a cancel is seen at once.
      int ready = 0;
      while (ready == 0 && !cancelled()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        if (ready < 0 && errno == EINTR) ready = 0;
      }
      socklen_t size = sizeof e;
      if (cancelled())
        e = ECANCELED;
      else if (ready <= 0)
        e = ready == 0 ? ETIMEDOUT : errno;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &size) != 0)
        e = errno;
    }
    if (e != 0) {
      ::close(fd);
      result.error = e;
      if (e == ETIMEDOUT || e == ECANCELED) break;  // the limit is for the whole attempt
      continue;
    }
    Tune(fd);
    result = {fd, 0};
  }
  ::freeaddrinfo(found);
  if (result.fd < 0 && cancelled()) result.error = ECANCELED;
  return result;
}

}  // namespace zelk::serial
