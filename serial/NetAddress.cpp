/*
 * Splits HOST:PORT text in two and checks each half, giving up at the first thing out of place.
 */
#include "NetAddress.h"

#include <cctype>

namespace zelk::serial {

std::optional<NetAddress> ParseHostPort(std::string_view text) {
  NetAddress a;
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // The last colon is the port's: "[::1]:4001" splits into "[::1]" and "4001", and the host is
  // then kept as "::1".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (host.empty() || host.size() > 253) return std::nullopt;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_' || c == '%'))
      return std::nullopt;
  // Five digits at most keep n within 99999, so the sum below cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned long n = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  a.host = std::string(host);
  a.port = std::string(port);
  return a;
}

}  // namespace zelk::serial
