/*
 * Turns a refused TLS connection into one sentence, choosing the reason's text by its code and
 * adding the port number and the library's detail.
 */
#include "LinkTexts.h"

#include "Texts.h"

namespace {

const StateText& Reason(zelk::serial::TlsRefusal why) {
  using zelk::serial::TlsRefusal;
  switch (why) {
    case TlsRefusal::UnknownCa: return texts::kTlsUnknownCa;
    case TlsRefusal::NameMismatch: return texts::kTlsNameMismatch;
    case TlsRefusal::Expired: return texts::kTlsExpired;
    case TlsRefusal::ClientCertWanted: return texts::kTlsClientCertWanted;
    case TlsRefusal::PlainServer: return texts::kTlsPlainServer;
    case TlsRefusal::OldTls: return texts::kTlsOld;
    case TlsRefusal::KeyExposed: return texts::kTlsKeyExposed;
    case TlsRefusal::Files: return texts::kTlsFiles;
    // Both leave the switch for the general text, so a reason is always returned.
    case TlsRefusal::None:
    case TlsRefusal::Other: break;
  }
  return texts::kTlsOther;
}

}  // namespace

QString TlsRefusedText(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail, bool english) {
  // OpenSSL's words are for whoever sets the server up: bounded, they never fill the box.
  return texts::kTlsRefused.In(english).arg(portNumber).arg(Reason(why).In(english), detail.left(300));
}
