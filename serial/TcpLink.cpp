#include "TcpLink.h"

#include "Links.h"
#include "NetLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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

namespace {

// An orderly end: what was written before (the stops written as the line is given up)
// still reaches a server that is only slow or frozen. A close with unread bytes would
// reset the connection instead, and the server's kernel would drop what it holds.
void EndInOrder(int fd, std::unique_ptr<Transport> transport) {
  transport.reset();  // TLS says goodbye on the socket first
  ::shutdown(fd, SHUT_WR);
  unsigned char drain[4096];
  for (int i = 0; i < 64 && ::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

// Connections that wait for the server's answer before they end, on a thread of their
// own: ser2net drops now and then (3 in 100) what it reads together with the end of
// the connection, and the last thing written is a stop. The answer to a question sent
// after it shows the stop has been read; the end comes after that. Neither the port
// thread nor the window thread waits for it.
class Closer {
  using Clock = std::chrono::steady_clock;

 public:
  static Closer& Get() {
    static Closer* closer = new Closer;  // never destroyed: its thread outlives exit's destructors
    return *closer;
  }
  // False when too many wait already (or no thread): the caller ends it at once.
  // `answers`: how many times `answer` is to come back first (none: it waits until then).
  bool Add(int fd, std::unique_ptr<Transport>& transport, std::vector<unsigned char> answer, int answers, Clock::time_point until) {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_wake < 0 || m_count >= kMostWaiting) return false;
    ++m_count;
    m_incoming.push_back(Waiting{fd, std::move(transport), std::move(answer), answers, {}, until});
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    return true;
  }

 private:
  struct Waiting {
    int fd;
    std::unique_ptr<Transport> transport;
    std::vector<unsigned char> answer;
    int answers;                       // still to come
    std::vector<unsigned char> heard;  // the last bytes, as long as the answer
    Clock::time_point until;
  };
  static constexpr std::size_t kMostWaiting = 16;

  Closer() {
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      ::close(std::exchange(m_wake, -1));
    }
  }

  // Whether the answer came (or the connection ended, or failed): it may end now.
  static bool Heard(Waiting& w) {
    unsigned char bytes[4096];
    for (int i = 0; i < 64; ++i) {
      const ssize_t r = w.transport->Read(bytes, sizeof bytes);
      if (r == 0) return true;
      if (r < 0) return errno != EAGAIN && errno != EINTR;
      if (w.answers <= 0) continue;  // nothing asked: only its time ends it
      w.heard.insert(w.heard.end(), bytes, bytes + r);
      for (auto at = std::search(w.heard.begin(), w.heard.end(), w.answer.begin(), w.answer.end()); at != w.heard.end();
           at = std::search(w.heard.begin(), w.heard.end(), w.answer.begin(), w.answer.end())) {
        if (--w.answers <= 0) return true;
        w.heard.erase(w.heard.begin(), at + static_cast<std::ptrdiff_t>(w.answer.size()));
      }
      if (w.heard.size() > w.answer.size()) w.heard.erase(w.heard.begin(), w.heard.end() - static_cast<std::ptrdiff_t>(w.answer.size()));
    }
    return false;
  }

  void Run() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> polls;
    for (;;) {
      {
        std::lock_guard<std::mutex> lk(m_mutex);
        for (Waiting& w : m_incoming) waiting.push_back(std::move(w));
        m_incoming.clear();
      }
      polls.assign(1, pollfd{m_wake, POLLIN, 0});
      int timeoutMs = -1;
      const auto now = Clock::now();
      for (const Waiting& w : waiting) {
        polls.push_back(pollfd{w.fd, w.transport->Events(POLLIN), 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.until - now).count() + 1;
        timeoutMs = timeoutMs < 0 ? static_cast<int>(std::max<long long>(left, 0)) : std::min(timeoutMs, static_cast<int>(std::max<long long>(left, 0)));
      }
      if (::poll(polls.data(), polls.size(), timeoutMs) < 0 && errno != EINTR) return;
      std::uint64_t drained;
      if (polls[0].revents) [[maybe_unused]] ssize_t n = ::read(m_wake, &drained, sizeof drained);
      std::size_t ended = 0;
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        const bool done = ((polls[i + 1].revents != 0 || w.transport->Buffered()) && Heard(w)) || Clock::now() >= w.until;
        if (!done) continue;
        EndInOrder(w.fd, std::move(w.transport));
        w.fd = -1;
        ++ended;
      }
      if (ended == 0) continue;
      waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [](const Waiting& w) { return w.fd < 0; }), waiting.end());
      std::lock_guard<std::mutex> lk(m_mutex);
      m_count -= ended;
    }
  }

  std::mutex m_mutex;
  std::vector<Waiting> m_incoming;
  std::size_t m_count = 0;  // waiting, here or in m_incoming
  int m_wake = -1;
};

}  // namespace

// A raw connection cannot ask: one that has just written (a stop, as the port closed
// mid-hold) keeps from ending until a while after, so that a server that was frozen and
// wakes meanwhile reads the stop without the end.
TcpLink::~TcpLink() {
  const auto now = std::chrono::steady_clock::now();
  if (!m_endAnswer.empty() && m_endAnswers > 0 && Closer::Get().Add(m_fd, m_transport, std::move(m_endAnswer), m_endAnswers, now + kLongestEnd))
    return;
  if (m_endAnswer.empty() && m_sentAt && now < *m_sentAt + kRawEnd && Closer::Get().Add(m_fd, m_transport, {}, 0, *m_sentAt + kRawEnd))
    return;
  EndInOrder(m_fd, std::move(m_transport));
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
  const Connected c = ConnectTo(where, request.connectLimitMs, request.cancel);
  if (c.fd < 0) return NotConnected(c.error);
  Opened o;
  o.link = RawOver(c.fd, TcpLink::Plain(c.fd));
  return o;
}

}  // namespace zelk::serial
