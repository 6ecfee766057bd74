#include "TcpLink.h"

#include "Ending.h"
#include "Links.h"
#include "NetLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <utility>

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

TcpLink::TcpLink(Connection c)
    : m_fd(c.fd), m_transport(std::move(c.transport)), m_address(std::move(c.address)), m_noSoonerThan(c.noSoonerThan) {}

// Its end goes to the ending thread (Ending.h): a raw connection, which cannot ask,
// stays a while after its last write; one that asked, a while after the answer.
TcpLink::~TcpLink() {
  ending::Ending end;
  end.address = m_address;
  end.answer = std::move(m_endAnswer);
  end.answers = m_endAnswers;
  end.noSoonerThan = m_noSoonerThan;
  if (!ending::Add(m_fd, m_transport, std::move(end))) ending::EndInOrder(m_fd, std::move(m_transport));
}

std::unique_ptr<Transport> TcpLink::Plain(int fd) { return std::make_unique<PlainTransport>(fd); }

Io TcpLink::Send(const unsigned char* bytes, std::size_t count) {
  const ssize_t w = m_transport->Write(bytes, count);
  if (w > 0) {
    m_noSoonerThan = std::max(m_noSoonerThan, std::chrono::steady_clock::now() + ending::kSettle);
    return Io::Done(static_cast<std::size_t>(w));
  }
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

std::unique_ptr<Link> RawOver(Connection c) { return std::make_unique<TcpLink>(std::move(c)); }

Opened OpenTcpLink(const NetAddress& where, const OpenRequest& request) {
  Connection c = TakeBack(request);
  if (c.fd < 0) {
    const Connected made = ConnectTo(where, request.connectLimitMs, request.cancel);
    if (made.fd < 0) return NotConnected(made.error);
    c.fd = made.fd;
    c.transport = TcpLink::Plain(made.fd);
  }
  c.address = request.address;
  Opened o;
  o.link = RawOver(std::move(c));
  return o;
}

}  // namespace zelk::serial
