#include "Links.h"

#include <cerrno>

namespace zelk::serial {

namespace {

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
    return k.open(*where, request);
  }
  return OpenTtyLink(device, request);
}

Opened NotConnected(int error) {
  Opened o;
  o.failure = error == ECANCELED ? Opened::Failure::Cancelled : Opened::Failure::NotFound;
  o.error = error;
  return o;
}

}  // namespace zelk::serial
