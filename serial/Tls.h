// What a TLS link is given and why it may refuse a server. Plain C++.
#pragma once

#include <string>

namespace zelk::serial {

// The files of the [tls] settings: empty for none.
struct TlsFiles {
  std::string ca;    // the site's CA; the system's store when empty
  std::string cert;  // a client certificate and its key, for servers that ask
  std::string key;
};

// Why a TLS link was refused: what the operator is told.
enum class TlsRefusal {
  None,
  UnknownCa,         // the server's certificate is not from the CA
  NameMismatch,      // nor for the address's host
  Expired,           // or out of its dates
  ClientCertWanted,  // the server wants a client certificate that was not given or not taken
  PlainServer,       // no TLS answer: a plain server on a TLS address
  OldTls,            // the server offers only TLS older than 1.2
  KeyExposed,        // the key file can be read by others than its owner
  Files,             // the CA, certificate or key file cannot be used
  Other,             // anything else of the handshake
};

}  // namespace zelk::serial
