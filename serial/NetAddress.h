// Where a serial device server is: HOST:PORT, the host a name, an IPv4 address or an
// IPv6 address in brackets. Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::serial {

struct NetAddress {
  std::string host;  // without brackets
  std::string port;  // 1 to 65535, digits only
};

// Null for anything malformed. A trailing "/" is allowed.
std::optional<NetAddress> ParseHostPort(std::string_view text);

}  // namespace zelk::serial
