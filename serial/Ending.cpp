#include "Ending.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace zelk::serial::ending {

namespace {

// The same host (any port): the same family and address.
bool SameHost(const sockaddr_storage& a, const sockaddr* b) {
  if (a.ss_family != b->sa_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr,
                       sizeof(in6_addr)) == 0;
  return false;
}

// Whether the server has ended its side (refused, or gone): not to be taken back.
bool PeerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class Closer {
 public:
  static Closer& Get() {
    static Closer* closer = new Closer;  // never destroyed: its thread outlives exit's destructors
    return *closer;
  }

  bool Add(int fd, std::unique_ptr<Transport>& transport, Ending ending) {
    const auto now = Clock::now();
    Waiting w;
    w.fd = fd;
    w.answer = std::move(ending.answer);
    w.answers = w.answer.empty() ? 0 : ending.answers;
    w.address = std::move(ending.address);
    w.until = w.answers > 0 ? now + kLongestEnd : std::max(now, ending.noSoonerThan);
    socklen_t size = sizeof w.peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&w.peer), &size) != 0) w.peer.ss_family = AF_UNSPEC;
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_wake < 0 || m_waiting.size() >= kMostWaiting) return false;
    w.transport = std::move(transport);
    m_waiting.push_back(std::move(w));
    WakeLocked();
    return true;
  }

  Taken TakeBack(const std::string& address, Clock::time_point until, const std::atomic<bool>* cancel) {
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
      const auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [&address](const Waiting& w) { return !w.shut && !address.empty() && w.address == address; });
      if (it == m_waiting.end() || PeerGone(it->fd)) return {};  // one the server ended is not taken
      if (it->answers <= 0) {
        Taken taken{it->fd, std::move(it->transport), it->until};
        m_waiting.erase(it);
        m_changed.notify_all();
        WakeLocked();
        return taken;
      }
      if ((cancel && cancel->load()) || Clock::now() >= until) return {};
      m_changed.wait_until(lk, std::min(until, Clock::now() + std::chrono::milliseconds(20)));
    }
  }

  bool WaitForHost(const sockaddr* address, Clock::time_point until, const std::atomic<bool>* cancel) {
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
      if (std::none_of(m_waiting.begin(), m_waiting.end(), [address](const Waiting& w) { return SameHost(w.peer, address); }))
        return true;
      if ((cancel && cancel->load()) || Clock::now() >= until) return false;
      // In short slices, so that a cancel is seen at once.
      m_changed.wait_until(lk, std::min(until, Clock::now() + std::chrono::milliseconds(20)));
    }
  }

  bool EndedLately(const sockaddr* address, Clock::duration within) {
    std::lock_guard<std::mutex> lk(m_mutex);
    const auto since = Clock::now() - within;
    return std::any_of(m_ended.begin(), m_ended.end(),
                       [&](const std::pair<sockaddr_storage, Clock::time_point>& e) {
                         return e.second >= since && (!address || SameHost(e.first, address));
                       });
  }

  void Finish() {
    std::unique_lock<std::mutex> lk(m_mutex);
    Clock::time_point last = Clock::now();
    for (const Waiting& w : m_waiting) last = std::max(last, w.until);
    // Each ends by its own bound; a little more for the thread's turn.
    m_changed.wait_until(lk, last + std::chrono::milliseconds(200), [this] { return m_waiting.empty(); });
  }

 private:
  struct Waiting {
    int fd;
    std::unique_ptr<Transport> transport;
    std::vector<unsigned char> answer;
    int answers;                       // still to come
    std::vector<unsigned char> heard;  // the last bytes, as long as the answer
    Clock::time_point until;  // answers awaited: the longest; none: when it may end
    std::string address;
    sockaddr_storage peer;
    bool shut = false;  // our end has gone; the server's is waited for
  };
  static constexpr std::size_t kMostWaiting = 16;
  // How long the server has to end its side once ours has: until then it may still
  // hold the device, and refuse a new connection to it as "in use".
  static constexpr auto kServerEnd = std::chrono::milliseconds(500);

  // Our end goes (TLS says goodbye first); the connection is closed once the server's
  // end comes, so that a new connection finds the device free.
  static void Shut(Waiting& w) {
    w.transport.reset();
    ::shutdown(w.fd, SHUT_WR);
    w.shut = true;
    w.until = Clock::now() + kServerEnd;
  }

  // Whether the server's end has come (or the connection failed).
  static bool ServerEnded(int fd) {
    unsigned char drain[4096];
    for (int i = 0; i < 64; ++i) {
      const ssize_t r = ::recv(fd, drain, sizeof drain, MSG_DONTWAIT);
      if (r == 0) return true;
      if (r < 0) return errno != EAGAIN && errno != EINTR;
    }
    return false;
  }

  Closer() {
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      ::close(std::exchange(m_wake, -1));
    }
  }

  void WakeLocked() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
  }

  enum class Heard { Nothing, Answered, Gone };

  // What came: the answers all in, or the connection ended or failed. Once nothing is
  // awaited, what comes is read and dropped (nobody's after the panel's end).
  static Heard Read(Waiting& w) {
    unsigned char bytes[4096];
    for (int i = 0; i < 64; ++i) {
      const ssize_t r = w.transport->Read(bytes, sizeof bytes);
      if (r == 0) return Heard::Gone;
      if (r < 0) return errno != EAGAIN && errno != EINTR ? Heard::Gone : Heard::Nothing;
      if (w.answers <= 0) continue;
      w.heard.insert(w.heard.end(), bytes, bytes + r);
      for (auto at = std::search(w.heard.begin(), w.heard.end(), w.answer.begin(), w.answer.end()); at != w.heard.end();
           at = std::search(w.heard.begin(), w.heard.end(), w.answer.begin(), w.answer.end())) {
        if (--w.answers <= 0) return Heard::Answered;
        w.heard.erase(w.heard.begin(), at + static_cast<std::ptrdiff_t>(w.answer.size()));
      }
      if (w.heard.size() > w.answer.size()) w.heard.erase(w.heard.begin(), w.heard.end() - static_cast<std::ptrdiff_t>(w.answer.size()));
    }
    return Heard::Nothing;
  }

  // The poll is the only wait, and it is outside the lock: a connection taken back
  // meanwhile is simply no longer in the list when its turn comes.
  void Run() {
    std::vector<pollfd> polls;
    std::unordered_map<int, short> seen;
    for (;;) {
      int timeoutMs = -1;
      polls.assign(1, pollfd{m_wake, POLLIN, 0});
      {
        std::lock_guard<std::mutex> lk(m_mutex);
        const auto now = Clock::now();
        for (const Waiting& w : m_waiting) {
          polls.push_back(pollfd{w.fd, w.shut ? short(POLLIN) : w.transport->Events(POLLIN), 0});
          const long long left = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(w.until - now).count() + 1);
          timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
          if (!w.shut && w.transport->Buffered()) timeoutMs = 0;
        }
      }
      if (::poll(polls.data(), polls.size(), timeoutMs) < 0 && errno != EINTR) return;
      std::uint64_t drained;
      if (polls[0].revents) [[maybe_unused]] ssize_t n = ::read(m_wake, &drained, sizeof drained);
      seen.clear();
      for (std::size_t i = 1; i < polls.size(); ++i) seen[polls[i].fd] = polls[i].revents;
      std::lock_guard<std::mutex> lk(m_mutex);
      bool ended = false;
      for (Waiting& w : m_waiting) {
        const auto it = seen.find(w.fd);
        const bool polled = it != seen.end() && it->second != 0;
        if (!w.shut) {
          // Shut once its time has come, its server's end waited for from the next turn on.
          const Heard heard = polled || w.transport->Buffered() ? Read(w) : Heard::Nothing;
          if (heard == Heard::Answered) {
            w.until = Clock::now() + kSettle;  // the server has read all: a while for its device to have it
            m_changed.notify_all();            // takeable now
          }
          if (heard == Heard::Gone || Clock::now() >= w.until) Shut(w);
        } else if ((polled && ServerEnded(w.fd)) || Clock::now() >= w.until) {
          ::close(std::exchange(w.fd, -1));
          ended = true;
          if (m_ended.size() >= kMostWaiting) m_ended.erase(m_ended.begin());
          m_ended.emplace_back(w.peer, Clock::now());
        }
      }
      if (!ended) continue;
      m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.fd < 0; }), m_waiting.end());
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Waiting> m_waiting;
  std::vector<std::pair<sockaddr_storage, Clock::time_point>> m_ended;  // the latest ends, by host
  int m_wake = -1;
};

}  // namespace

void EndInOrder(int fd, std::unique_ptr<Transport> transport) {
  transport.reset();  // TLS says goodbye on the socket first
  ::shutdown(fd, SHUT_WR);
  unsigned char drain[4096];
  for (int i = 0; i < 64 && ::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

bool Add(int fd, std::unique_ptr<Transport>& transport, Ending ending) { return Closer::Get().Add(fd, transport, std::move(ending)); }

Taken TakeBack(const std::string& address, Clock::time_point until, const std::atomic<bool>* cancel) {
  return Closer::Get().TakeBack(address, until, cancel);
}

bool WaitForHost(const sockaddr* address, Clock::time_point until, const std::atomic<bool>* cancel) {
  return Closer::Get().WaitForHost(address, until, cancel);
}

bool EndedLately(const sockaddr* address, Clock::duration within) { return Closer::Get().EndedLately(address, within); }

void Finish() { Closer::Get().Finish(); }

}  // namespace zelk::serial::ending
