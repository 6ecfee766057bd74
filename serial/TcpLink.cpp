#include "TcpLink.h"

#include "Links.h"
#include "NetLink.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace zelk::serial {

namespace {

// A server that has another client says so and closes (ser2net: "Port already in
// use"). Only its first words are kept to look for that.
constexpr std::size_t kFirstWords = 128;
constexpr const char* kRefusals[] = {"already in use"};

class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(int fd) : m_fd(fd) {}
  // One segment a call: a frame is never split by a delay of Nagle's.
  ssize_t Write(const unsigned char* bytes, std::size_t count) override { return ::send(m_fd, bytes, count, MSG_NOSIGNAL); }
  ssize_t Read(unsigned char* bytes, std::size_t count) override { return ::recv(m_fd, bytes, count, 0); }

 private:
  int m_fd;
};

}  // namespace

TcpLink::TcpLink(int fd, std::unique_ptr<Transport> transport) : m_fd(fd), m_transport(std::move(transport)) {}

// An orderly end: what was written before (the stops written as the line is given up)
// still reaches a server that is only slow or frozen. A close with unread bytes would
// reset the connection instead, and the server's kernel would drop what it holds.
TcpLink::~TcpLink() {
  m_transport.reset();  // TLS says goodbye on the socket first
  ::shutdown(m_fd, SHUT_WR);
  unsigned char drain[4096];
  for (int i = 0; i < 64 && ::recv(m_fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(m_fd);
}

std::unique_ptr<Transport> TcpLink::Plain(int fd) { return std::make_unique<PlainTransport>(fd); }

Io TcpLink::Send(const unsigned char* bytes, std::size_t count) {
  const ssize_t w = m_transport->Write(bytes, count);
  if (w > 0) return Io::Done(static_cast<std::size_t>(w));
  if (w == 0 || errno == EAGAIN || errno == EINTR) return Io::Again();
  return Io::Failed(errno);
}

Io TcpLink::Receive(std::string& data, std::size_t limit) {
  m_buffer.resize(limit);
  const ssize_t r = m_transport->Read(m_buffer.data(), limit);
  if (r > 0) {
    if (m_firstWords.size() < kFirstWords)
      m_firstWords.append(reinterpret_cast<const char*>(m_buffer.data()), std::min<std::size_t>(r, kFirstWords - m_firstWords.size()));
    Take(m_buffer.data(), static_cast<std::size_t>(r), data);
    return Io::Done(static_cast<std::size_t>(r));
  }
  if (r == 0) {
    for (const char* refusal : kRefusals)
      if (m_firstWords.find(refusal) != std::string::npos) return Io::Ended(EBUSY, LinkEnd::Refused);
    return Io::Ended(EIO);
  }
  if (errno == EAGAIN || errno == EINTR) return Io::Again();
  return Io::Failed(errno);
}

void TcpLink::Take(const unsigned char* bytes, std::size_t count, std::string& data) {
  data.append(reinterpret_cast<const char*>(bytes), count);
}

bool TcpLink::SendOwn(const std::vector<unsigned char>& bytes) {
  return m_transport->Write(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::unique_ptr<Link> RawOver(int fd, std::unique_ptr<Transport> transport) {
  return std::make_unique<TcpLink>(fd, std::move(transport));
}

Opened OpenTcpLink(const NetAddress& where, const OpenRequest& request) {
  const Connected c = ConnectTo(where, request.connectLimitMs, request.cancel);
  if (c.fd < 0) return NotConnected(c.error);
  Opened o;
  o.link = RawOver(c.fd, TcpLink::Plain(c.fd));
  return o;
}

}  // namespace zelk::serial
