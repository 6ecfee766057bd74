// A serial device server in TLS (tcp+tls://, rfc2217+tls://): TLS 1.2 or newer, the
// server's certificate checked against the site's CA (or the system's) and its name
// against the address's host, a client certificate for servers that ask. The
// handshake is made while opening (a helper thread, within the connection's limit);
// afterwards every call is non-blocking, in the port thread. Built as libzelk_tls.so,
// the one part of the program that links OpenSSL.
#include "TlsLibrary.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelk::serial {

namespace {

using Clock = std::chrono::steady_clock;

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;
using Ssl = std::unique_ptr<SSL, SslFree>;

std::string ErrorText() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

// The socket as OpenSSL's own BIO would use it, but a peer that has gone is an error
// here, never a SIGPIPE.
int BioWrite(BIO* bio, const char* bytes, int count) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))), bytes, count, MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* bytes, int count) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))), bytes, count, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zelk socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

class TlsTransport final : public Transport {
 public:
  TlsTransport(Ctx ctx, Ssl ssl) : m_ctx(std::move(ctx)), m_ssl(std::move(ssl)) {}
  ~TlsTransport() override {
    // One try, never waited for: the socket is closed right after.
    ERR_clear_error();
    SSL_shutdown(m_ssl.get());
  }

  ssize_t Write(const unsigned char* bytes, std::size_t count) override {
    ERR_clear_error();
    const int n = SSL_write(m_ssl.get(), bytes, static_cast<int>(count));
    return n > 0 ? n : Failed(n);
  }

  ssize_t Read(unsigned char* bytes, std::size_t count) override {
    ERR_clear_error();
    const int n = SSL_read(m_ssl.get(), bytes, static_cast<int>(count));
    if (n > 0) return n;
    if (SSL_get_error(m_ssl.get(), n) == SSL_ERROR_ZERO_RETURN) return 0;  // closed in good order
    return Failed(n);
  }

  bool Buffered() const override { return SSL_pending(m_ssl.get()) > 0; }

  short Events(short wanted) const override {
    if (m_wants == SSL_ERROR_WANT_READ) wanted |= POLLIN;
    if (m_wants == SSL_ERROR_WANT_WRITE) wanted |= POLLOUT;
    return wanted;
  }

 private:
  ssize_t Failed(int n) {
    m_wants = SSL_get_error(m_ssl.get(), n);
    switch (m_wants) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
      case SSL_ERROR_SYSCALL:
        if (errno == 0) errno = ECONNRESET;  // the peer went without closing TLS
        return -1;
      default:
        errno = EPROTO;  // the TLS record layer failed: the connection is of no use
        return -1;
    }
  }

  Ctx m_ctx;
  Ssl m_ssl;
  int m_wants = SSL_ERROR_NONE;
};

Opened Refused(TlsRefusal why, std::string detail) {
  Opened o;
  o.failure = Opened::Failure::Tls;
  o.error = EPROTO;
  o.tls = why;
  o.detail = std::move(detail);
  return o;
}

// The private key, read from the file it comes from (`key =`, or `cert =` when that one
// holds both) through one descriptor, so the file checked is the file read. A key that
// others can read is no secret: refused as ssh refuses it.
struct KeyFile {
  std::string pem;
  bool exposed = false;
  bool read = false;
  KeyFile() = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  KeyFile(KeyFile&& other) noexcept : pem(std::move(other.pem)), exposed(other.exposed), read(other.read) {}
  KeyFile& operator=(KeyFile&& other) noexcept {
    std::swap(pem, other.pem);
    exposed = other.exposed;
    read = other.read;
    return *this;
  }
  ~KeyFile() {
    if (!pem.empty()) OPENSSL_cleanse(&pem[0], pem.size());
  }
};
KeyFile ReadKeyFile(const std::string& path) {
  constexpr off_t kLargest = 1 << 20;  // a key with its chain is a few KB
  KeyFile k;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return k;
  struct stat s {};
  if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_size <= kLargest) {
    k.exposed = (s.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    if (!k.exposed) {
      k.pem.resize(static_cast<std::size_t>(s.st_size));
      std::size_t got = 0;
      while (got < k.pem.size()) {
        const ssize_t n = ::read(fd, &k.pem[got], k.pem.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      k.pem.resize(got);
      k.read = true;
    }
  }
  ::close(fd);
  return k;
}

bool UseKey(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return false;
  const bool used = SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  return used;
}

TlsRefusal FromVerify(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsRefusal::NameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsRefusal::Expired;
    default:
      return TlsRefusal::UnknownCa;
  }
}

std::string Subject(SSL* ssl) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (!cert) return "(none)";
  char buffer[512];
  X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
  X509_free(cert);
  return buffer;
}

// Waits for the socket as the handshake asks, within `end`; false when it is over.
bool WaitFor(int fd, int sslError, Clock::time_point end, const std::atomic<bool>* cancel) {
  const short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  for (;;) {
    if (cancel && cancel->load()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));  // short slices: a cancel is seen
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

struct Handshake {
  Opened refused;  // failure None when it went through
  Ctx ctx;
  Ssl ssl;
};

// `asked` is set when the server asks for a client certificate.
Handshake Shake(int fd, const NetAddress& where, const OpenRequest& request, Clock::time_point end, bool* asked) {
  Handshake h;
  const TlsFiles& files = request.tls;
  const std::string& keyPath = files.key.empty() ? files.cert : files.key;
  KeyFile key;
  if (!keyPath.empty()) {
    key = ReadKeyFile(keyPath);
    if (key.exposed) {
      h.refused = Refused(TlsRefusal::KeyExposed, keyPath);
      return h;
    }
  }
  ERR_clear_error();
  h.ctx.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ctx = h.ctx.get();
  if (!ctx) {
    h.refused = Refused(TlsRefusal::Other, ErrorText());
    return h;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const bool trusted = files.ca.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                        : SSL_CTX_load_verify_locations(ctx, files.ca.c_str(), nullptr) == 1;
  if (!trusted) {
    h.refused = Refused(TlsRefusal::Files, files.ca + ": " + ErrorText());
    return h;
  }
  if (!keyPath.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str()) != 1 || !key.read || !UseKey(ctx, key.pem) ||
        SSL_CTX_check_private_key(ctx) != 1) {
      h.refused = Refused(TlsRefusal::Files, files.cert + ", " + keyPath + ": " + (key.read ? ErrorText() : std::string("cannot be read")));
      return h;
    }
  }
  h.ssl.reset(SSL_new(ctx));
  SSL* ssl = h.ssl.get();
  BIO* bio = BIO_new(SocketMethod());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_cert_cb(
      ssl,
      [](SSL*, void* asked) {
        *static_cast<bool*>(asked) = true;
        return 1;
      },
      asked);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The name is checked here: the server's side does not check it for us.
  unsigned char ip[16];
  const bool isIp = inet_pton(AF_INET, where.host.c_str(), ip) == 1 || inet_pton(AF_INET6, where.host.c_str(), ip) == 1;
  if (isIp) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), where.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, where.host.c_str());
    SSL_set1_host(ssl, where.host.c_str());
  }
  for (;;) {
    ERR_clear_error();
    const int r = SSL_connect(ssl);
    if (r == 1) break;
    const int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (WaitFor(fd, e, end, request.cancel)) continue;
      // A plain server waits for data and never answers the greeting.
      if (request.cancel && request.cancel->load()) {
        h.refused.failure = Opened::Failure::Cancelled;
        h.refused.error = ECANCELED;
      } else {
        h.refused = Refused(TlsRefusal::PlainServer, "no TLS answer in time");
      }
      return h;
    }
    const long verified = SSL_get_verify_result(ssl);
    const unsigned long first = ERR_peek_error();
    const std::string text = ErrorText();
    if (verified != X509_V_OK) {
      h.refused = Refused(FromVerify(verified), X509_verify_cert_error_string(verified));
    } else if (ERR_GET_LIB(first) == ERR_LIB_SSL) {
      switch (ERR_GET_REASON(first)) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
          h.refused = Refused(TlsRefusal::PlainServer, text);
          break;
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
          h.refused = Refused(TlsRefusal::OldTls, text);
          break;
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
          h.refused = Refused(TlsRefusal::ClientCertWanted, text);
          break;
        default:
          h.refused = Refused(TlsRefusal::Other, text);
      }
    } else {
      // The connection ended in the greeting: what a plain server that closes on junk does.
      h.refused = Refused(e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN ? TlsRefusal::PlainServer : TlsRefusal::Other,
                          text.empty() ? "the connection ended in the handshake" : text);
    }
    return h;
  }
  return h;
}

// In TLS 1.3 a server that asked for a client certificate checks it after the client
// has finished: its refusal is the first thing it sends. Looked for briefly.
TlsRefusal RefusedAfterwards(SSL* ssl, int fd, Clock::time_point end, std::string& detail) {
  const auto until = std::min(end, Clock::now() + std::chrono::milliseconds(300));
  unsigned char byte;
  for (;;) {
    ERR_clear_error();
    const int r = SSL_peek(ssl, &byte, 1);
    if (r > 0) return TlsRefusal::None;
    const int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (WaitFor(fd, e, until, nullptr)) continue;
      return TlsRefusal::None;  // quiet: taken
    }
    detail = ErrorText();
    if (detail.empty()) detail = "the server closed the connection";
    return TlsRefusal::ClientCertWanted;
  }
}

TlsShaken ShakeOn(int fd, const NetAddress& where, const OpenRequest& request, Clock::time_point end) {
  TlsShaken out;
  bool asked = false;
  Handshake h = Shake(fd, where, request, end, &asked);
  if (h.refused.failure == Opened::Failure::None && asked && SSL_version(h.ssl.get()) >= TLS1_3_VERSION) {
    std::string detail;
    const TlsRefusal later = RefusedAfterwards(h.ssl.get(), fd, end, detail);
    if (later != TlsRefusal::None) h.refused = Refused(later, detail);
  }
  if (h.refused.failure != Opened::Failure::None) {
    out.refused = std::move(h.refused);
    return out;
  }
  out.note = std::string(SSL_get_version(h.ssl.get())) + ", " + SSL_get_cipher_name(h.ssl.get()) + ", server " + Subject(h.ssl.get());
  out.transport = std::make_unique<TlsTransport>(std::move(h.ctx), std::move(h.ssl));
  return out;
}

}  // namespace

}  // namespace zelk::serial

extern "C" __attribute__((visibility("default"))) zelk::serial::TlsShake zelk_tls_shake(int version) {
  return version == zelk::serial::kTlsLibraryVersion ? &zelk::serial::ShakeOn : nullptr;
}
