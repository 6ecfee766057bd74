// A serial device server with Telnet and the COM-PORT option (RFC 2217): the line's
// settings are sent first, data is escaped, the server's negotiation is answered here
// and never reaches the panel. While the gimbal moves, the server is asked for its
// rate whenever it has been quiet for a while: a server that has stopped (frozen,
// suspended) still has its connection acknowledged by the kernel, and the stop frame
// would wait in its queue unseen.
#include "Links.h"
#include "NetLink.h"
#include "TcpLink.h"
#include "Telnet.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace zelk::serial {

namespace {

constexpr auto kAskAfterQuiet = std::chrono::milliseconds(500);
constexpr auto kAnswerWithin = std::chrono::milliseconds(1500);

class Rfc2217Link : public TcpLink {
  using Clock = std::chrono::steady_clock;

 public:
  using TcpLink::TcpLink;
  // Asked once more as it ends: the connection ends once this and every rate request
  // before it are answered (the opening's too, when its answer is still on the way: it
  // looks the same), so that its end never reaches the server with the stop.
  ~Rfc2217Link() override {
    const std::vector<unsigned char> query = telnet::Decoder::RateQuery();
    if (m_transport->Write(query.data(), query.size()) != static_cast<ssize_t>(query.size())) return;
    ++m_rateAsked;
    m_endAnswer = {telnet::kIac, telnet::kSb, telnet::kComPort, telnet::kSetBaudRate + 100};
    m_endAnswers = static_cast<int>(m_rateAsked - std::min(m_rateAsked, m_telnet.RateAnswers()));
  }

  bool SendOpening(const PortSettings& s) {
    const char parity = s.parity == Parity::Odd ? 'O' : s.parity == Parity::Even ? 'E' : s.parity == Parity::Mark ? 'M'
                        : s.parity == Parity::Space ? 'S' : 'N';
    const unsigned stop = s.stopBits == StopBits::OneAndHalf ? 1 : s.stopBits == StopBits::Two ? 2 : 0;
    // Their answers are taken as they come, never waited for.
    const std::vector<unsigned char> opening = m_telnet.Opening(s.baud, parity, s.dataBits, stop);
    if (!SendOwn(opening)) return false;
    ++m_rateAsked;
    return true;
  }

  std::vector<unsigned char> Encode(std::vector<unsigned char> block) const override {
    return telnet::Escaped(block.data(), block.size());
  }

  int DueInMs(bool moving) const override {
    const auto now = Clock::now();
    std::optional<Clock::time_point> due;
    if (m_askedAt) due = *m_askedAt + kAnswerWithin;
    else if (moving) due = m_heardAt + kAskAfterQuiet;
    if (!due) return -1;
    // Rounded up: a turn that comes a little early finds nothing due and waits again.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*due - now).count();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
  }

  Io Tick(bool moving) override {
    const auto now = Clock::now();
    if (m_askedAt) {
      if (now - *m_askedAt >= kAnswerWithin) return Io::Ended(ETIMEDOUT, LinkEnd::Silent);
      return Io::Done(0);
    }
    if (moving && now - m_heardAt >= kAskAfterQuiet) {
      const std::vector<unsigned char> query = telnet::Decoder::RateQuery();
      const ssize_t w = m_transport->Write(query.data(), query.size());
      if (w < 0 && errno != EAGAIN && errno != EINTR) return Io::Failed(errno);
      if (w == static_cast<ssize_t>(query.size())) ++m_rateAsked;
      m_askedAt = now;  // a full socket counts as unanswered too
    }
    return Io::Done(0);
  }

 protected:
  void Take(const unsigned char* bytes, std::size_t count, std::string& data) override {
    // Anything from the server shows that it is there.
    m_heardAt = Clock::now();
    m_askedAt.reset();
    std::vector<unsigned char> answer;
    m_telnet.Feed(bytes, count, data, answer);
    if (!answer.empty()) SendOwn(answer);
  }

 private:
  telnet::Decoder m_telnet;
  Clock::time_point m_heardAt = Clock::now();
  std::optional<Clock::time_point> m_askedAt;
  unsigned m_rateAsked = 0;  // rate requests written whole, the opening's among them
};

}  // namespace

// Taken back, the connection's options stand: asking for them again is answered for
// the settings (which may have changed) and passed over for the rest.
std::unique_ptr<Link> Rfc2217Over(Connection c, const PortSettings& settings) {
  auto link = std::make_unique<Rfc2217Link>(std::move(c));
  link->SendOpening(settings);
  return link;
}

Opened OpenRfc2217Link(const NetAddress& where, const OpenRequest& request) {
  Connection c = TakeBack(request);
  if (c.fd < 0) {
    const Connected made = ConnectTo(where, request.connectLimitMs, request.cancel);
    if (made.fd < 0) return NotConnected(made.error);
    c.fd = made.fd;
    c.transport = TcpLink::Plain(made.fd);
  }
  c.address = request.address;
  Opened o;
  o.link = Rfc2217Over(std::move(c), request.settings);
  return o;
}

}  // namespace zelk::serial
