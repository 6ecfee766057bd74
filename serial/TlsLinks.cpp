// The two kinds of TLS link: the connection is made here, the handshake by the TLS
// library, which is loaded the first time one is opened.
#include "TlsLibrary.h"

#include "NetLink.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace zelk::serial {

namespace {

// The program's own folder: where it is, not where a search path points.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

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
  // A program that links the library (tests) has it already; otherwise only our own
  // folders. The library stays loaded: its transports outlive any one link's opening.
  void* library = ::dlopen(kTlsLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  std::string tried;
  const std::string here = ProgramFolder();
  for (const std::string& file : {here + kTlsLibrary, here + ZELK_PLUGIN_DIR_FROM_BIN "/" + kTlsLibrary}) {
    if (library || here.empty()) break;
    if (::access(file.c_str(), F_OK) != 0) {
      tried += file + ": not found; ";
      continue;
    }
    library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) tried += std::string(::dlerror()) + "; ";
  }
  const auto entry = library ? reinterpret_cast<TlsEntry>(::dlsym(library, kTlsEntrySymbol)) : nullptr;
  shake = entry ? entry(kTlsLibraryVersion) : nullptr;
  if (!shake && why) *why = library ? std::string(kTlsLibrary) + ": not the TLS library of this version" : "the TLS library: " + tried;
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
