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
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.connectLimitMs);
  const Connected c = ConnectTo(where, request.connectLimitMs, request.cancel);
  if (c.fd < 0) return NotConnected(c.error);
  TlsShaken h = shake(c.fd, where, request, end);
  if (h.refused.failure != Opened::Failure::None) {
    h.transport.reset();
    ::close(c.fd);
    return std::move(h.refused);
  }
  Opened o;
  o.note = std::move(h.note);
  o.link = make(c.fd, std::move(h.transport));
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
  return OpenInTls(where, request, [](int fd, std::unique_ptr<Transport> t) { return RawOver(fd, std::move(t)); });
}

Opened OpenRfc2217TlsLink(const NetAddress& where, const OpenRequest& request) {
  return OpenInTls(where, request,
                   [&request](int fd, std::unique_ptr<Transport> t) { return Rfc2217Over(fd, std::move(t), request.settings); });
}

}  // namespace zelk::serial
