#include "Links.h"

#include "Ending.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace zelk::serial {

namespace {

// How long after our own connection's end a server may still hold its device, and how
// soon it refuses a new connection for that.
constexpr auto kDeviceHeldAfterEnd = std::chrono::milliseconds(500);
constexpr int kRefusalWithinMs = 100;

struct LinkKind {
  const char* scheme;
  Opened (*open)(const NetAddress& where, const OpenRequest& request);
};

const LinkKind kKinds[] = {
    {"rfc2217://", &OpenRfc2217Link},  // Telnet with the COM-PORT option
    {"tcp://", &OpenTcpLink},          // raw bytes
    {"rfc2217+tls://", &OpenRfc2217TlsLink},  // the same two in TLS
    {"tcp+tls://", &OpenTcpTlsLink},
};

// Whether the server ends the connection at once, as ser2net does after "in use" (a
// connection it takes stays).
bool EndedAtOnce(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, kRefusalWithinMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A connection of ours to the same server that has just ended may still hold the device
// there for a moment: a connection the server refuses at once is made again, while the
// attempt's time lasts. What is refused for longer is refused as ever.
Opened OpenRetryingRefusal(Opened (*open)(const NetAddress&, const OpenRequest&), const NetAddress& where, const OpenRequest& request) {
  const auto end = ending::Clock::now() + std::chrono::milliseconds(request.connectLimitMs);
  for (;;) {
    Opened o = open(where, request);
    if (!o.link) return o;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = o.link->Descriptor();
    // No peer any more: refused and reset already.
    const bool gone = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0;
    const sockaddr* host = gone ? nullptr : reinterpret_cast<const sockaddr*>(&peer);
    if (!ending::EndedLately(host, kDeviceHeldAfterEnd) || !(gone || EndedAtOnce(fd))) return o;
    if (ending::Clock::now() >= end || (request.cancel && request.cancel->load())) return o;
    o.link.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::optional<LinkAddress> ParseLinkAddress(std::string_view text) {
  for (const LinkKind& k : kKinds) {
    const std::string_view scheme = k.scheme;
    if (text.substr(0, scheme.size()) != scheme) continue;
    const auto where = ParseHostPort(text.substr(scheme.size()));
    if (!where) return std::nullopt;
    return LinkAddress{k.scheme, *where};
  }
  return std::nullopt;
}

Opened OpenLink(const std::string& device, const OpenRequest& request) {
  for (const LinkKind& k : kKinds) {
    if (device.rfind(k.scheme, 0) != 0) continue;
    const auto where = ParseHostPort(std::string_view(device).substr(std::string_view(k.scheme).size()));
    if (!where) {
      Opened o;
      o.failure = Opened::Failure::NotFound;
      o.error = EINVAL;
      return o;
    }
    OpenRequest named = request;
    named.address = device;
    return OpenRetryingRefusal(k.open, *where, named);
  }
  return OpenTtyLink(device, request);
}

Connection TakeBack(const OpenRequest& request) {
  Connection c;
  ending::Taken t = ending::TakeBack(request.address, ending::Clock::now() + std::chrono::milliseconds(request.connectLimitMs), request.cancel);
  if (t.fd < 0) return c;
  c.fd = t.fd;
  c.transport = std::move(t.transport);
  c.noSoonerThan = t.noSoonerThan;
  return c;
}

Opened NotConnected(int error) {
  Opened o;
  o.failure = error == ECANCELED ? Opened::Failure::Cancelled : Opened::Failure::NotFound;
  o.error = error;
  return o;
}

}  // namespace zelk::serial
