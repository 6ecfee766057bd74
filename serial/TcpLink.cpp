#include "TcpLink.h"

#include "Links.h"
#include "NetLink.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace zelk::serial {

namespace {

// A server that closes this soon after the connection was made has refused it (ser2net
// says "Port already in use" and closes when another client has the line).
constexpr auto kRefusalWindow = std::chrono::seconds(1);

}  // namespace

TcpLink::TcpLink(int fd) : m_fd(fd) {}

TcpLink::~TcpLink() { ::close(m_fd); }

// One segment a call: a frame is never split by a delay of Nagle's.
Io TcpLink::Send(const unsigned char* bytes, std::size_t count) {
  const ssize_t w = ::send(m_fd, bytes, count, MSG_NOSIGNAL);
  if (w > 0) return Io::Done(static_cast<std::size_t>(w));
  if (w == 0 || errno == EAGAIN || errno == EINTR) return Io::Again();
  return Io::Failed(errno);
}

Io TcpLink::Receive(std::string& data, std::size_t limit) {
  m_buffer.resize(limit);
  const ssize_t r = ::recv(m_fd, m_buffer.data(), limit, 0);
  if (r > 0) {
    Take(m_buffer.data(), static_cast<std::size_t>(r), data);
    return Io::Done(static_cast<std::size_t>(r));
  }
  if (r == 0) {
    if (Clock::now() - m_connectedAt < kRefusalWindow) return Io::Ended(EBUSY, LinkEnd::Refused);
    return Io::Ended(EIO);
  }
  if (errno == EAGAIN || errno == EINTR) return Io::Again();
  return Io::Failed(errno);
}

void TcpLink::Take(const unsigned char* bytes, std::size_t count, std::string& data) {
  data.append(reinterpret_cast<const char*>(bytes), count);
}

Opened OpenTcpLink(const NetAddress& where, const OpenRequest& request) {
  const Connected c = ConnectTo(where, request.connectLimitMs, request.cancel);
  if (c.fd < 0) return NotConnected(c.error);
  Opened o;
  o.link = std::make_unique<TcpLink>(c.fd);
  return o;
}

}  // namespace zelk::serial
