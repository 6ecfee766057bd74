// The TLS side of a link lives in a library of its own (libzelk_tls.so, with OpenSSL),
// loaded with the first TLS link from the program's own folders, never through a
// search path: a panel that never speaks TLS never loads OpenSSL.
#pragma once

#include "Links.h"
#include "Transport.h"

#include <chrono>
#include <memory>
#include <string>

namespace zelk::serial {

// What a handshake on a connected socket gave: a transport that speaks TLS on it and
// what the link says of itself, or why it was refused.
struct TlsShaken {
  Opened refused;  // failure None when it went through
  std::unique_ptr<Transport> transport;
  std::string note;
};
using TlsShake = TlsShaken (*)(int fd, const NetAddress& where, const OpenRequest& request,
                               std::chrono::steady_clock::time_point end);

// Raised whenever TlsShaken, OpenRequest or what they hold changes: an older library is
// refused.
inline constexpr int kTlsLibraryVersion = 1;
inline constexpr const char* kTlsLibrary = "libzelk_tls.so";
inline constexpr const char* kTlsEntrySymbol = "zelk_tls_shake";
using TlsEntry = TlsShake (*)(int version);

// The handshake, the library loaded on the first call; null with the reason when it
// cannot be.
TlsShake LoadTls(std::string* why);

}  // namespace zelk::serial
