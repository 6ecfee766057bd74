// The two kinds of TLS link: the connection is made here, the handshake by the TLS
// library, which is loaded the first time one is opened.
#include "TlsLibrary.h"

#include "NetLink.h"
#include "OwnLibrary.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace zelk::serial {

namespace {

template <typename MakeLink>
Opened OpenInTls(const NetAddress& where, const OpenRequest& request, MakeLink make) {
  std::string why;
  const TlsShake shake = LoadTls(&why);
  if (!shake) {
    Opened o;
    o.failure = Opened::Failure::Tls;
    o.error = ENOENT;
    o.tls = TlsRefusal::Other;
    o.detail = why;
    return o;
  }
  Opened o;
  // Our own connection, still ending, with its TLS session as it was.
  Connection c = TakeBack(request);
  if (c.fd < 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.connectLimitMs);
    const Connected made = ConnectTo(where, request.connectLimitMs, request.cancel);
    if (made.fd < 0) return NotConnected(made.error);
    TlsShaken h = shake(made.fd, where, request, end);
    if (h.refused.failure != Opened::Failure::None) {
      h.transport.reset();
      ::close(made.fd);
      return std::move(h.refused);
    }
    o.note = std::move(h.note);
    c.fd = made.fd;
    c.transport = std::move(h.transport);
  }
  c.address = request.address;
  o.link = make(std::move(c));
  return o;
}

}  // namespace

TlsShake LoadTls(std::string* why) {
  static std::mutex mutex;
  static TlsShake shake = nullptr;
  std::lock_guard<std::mutex> lk(mutex);
  if (shake) return shake;
  const auto entry = reinterpret_cast<TlsEntry>(OwnLibraryEntry(kTlsLibrary, kTlsEntrySymbol, why));
  shake = entry ? entry(kTlsLibraryVersion) : nullptr;
  if (entry && !shake && why) *why = std::string(kTlsLibrary) + ": not the TLS library of this version";
  return shake;
}

Opened OpenTcpTlsLink(const NetAddress& where, const OpenRequest& request) {
  return OpenInTls(where, request, [](Connection c) { return RawOver(std::move(c)); });
}

Opened OpenRfc2217TlsLink(const NetAddress& where, const OpenRequest& request) {
  return OpenInTls(where, request,
                   [&request](Connection c) { return Rfc2217Over(std::move(c), request.settings); });
}

}  // namespace zelk::serial
