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

TcpLink::TcpLink(int fd, std::unique_ptr<Transport> transport) : m_fd(fd), m_transport(std::move(transport)) {}

// A raw connection cannot ask: one that has just written (a stop, as the port closed
// mid-hold) keeps from ending until a while after, so that a server that was frozen and
// wakes meanwhile reads the stop without the end. A plain one meanwhile is taken back by
// a new link to the same server. Every end then waits for the server's, so that a new
// connection finds the device free (ser2net says "in use" until then).
TcpLink::~TcpLink() {
  const auto now = std::chrono::steady_clock::now();
  bool added;
  if (!m_endAnswer.empty() && m_endAnswers > 0)
    added = ending::Add(m_fd, m_transport, std::move(m_endAnswer), m_endAnswers, now + kLongestEnd, false);
  else if (m_endAnswer.empty() && m_sentAt && now < *m_sentAt + kRawEnd)
    added = ending::Add(m_fd, m_transport, {}, 0, *m_sentAt + kRawEnd, m_mayTakeBack);
  else
    added = ending::Add(m_fd, m_transport, {}, 0, now, false);
  if (!added) ending::EndInOrder(m_fd, std::move(m_transport));
}

void TcpLink::MayBeTakenBack(std::optional<std::chrono::steady_clock::time_point> endsNoSoonerThan) {
  m_mayTakeBack = true;
  if (endsNoSoonerThan) m_sentAt = *endsNoSoonerThan - kRawEnd;
}

std::unique_ptr<Transport> TcpLink::Plain(int fd) { return std::make_unique<PlainTransport>(fd); }

Io TcpLink::Send(const unsigned char* bytes, std::size_t count) {
  const ssize_t w = m_transport->Write(bytes, count);
  if (w > 0) {
    m_sentAt = std::chrono::steady_clock::now();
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

std::unique_ptr<Link> RawOver(int fd, std::unique_ptr<Transport> transport) {
  return std::make_unique<TcpLink>(fd, std::move(transport));
}

Opened OpenTcpLink(const NetAddress& where, const OpenRequest& request) {
  const Connected c = ConnectTo(where, request.connectLimitMs, request.cancel, true);
  if (c.fd < 0) return NotConnected(c.error);
  auto link = std::make_unique<TcpLink>(c.fd, TcpLink::Plain(c.fd));
  link->MayBeTakenBack(c.endsNoSoonerThan);
  Opened o;
  o.link = std::move(link);
  return o;
}

}  // namespace zelk::serial
