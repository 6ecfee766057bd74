// A port that is a serial device server on the network rather than a device:
// rfc2217://HOST:PORT (Telnet with the COM-PORT option) or tcp://HOST:PORT (raw
// bytes). Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::serial {

struct NetAddress {
  enum class Kind { Rfc2217, Raw };
  Kind kind;
  std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
  std::string port;  // 1 to 65535, digits only
};

// Null for anything else (a device path, a malformed address).
std::optional<NetAddress> ParseNetAddress(std::string_view text);

}  // namespace zelk::serial
