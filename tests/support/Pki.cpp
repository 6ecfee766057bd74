/*
 * Makes a set of test certificates with the openssl program: two authorities, then the server and
 * client certificates they sign. The authorities come first because Issue signs with their key
 * files. The other functions only put the paths into option or settings text. A step that fails
 * ends the test program with openssl's own output.
 */
#include "Pki.h"

#include <QDir>
#include <QFile>
#include <QProcess>

Pki::Pki() {
  Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", Path("ca.key"), "-out",
       Path("ca.pem"), "-days", "30", "-subj", "/CN=ZELK test CA"});
  Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", Path("rogue-ca.key"),
       "-out", Path("rogue-ca.pem"), "-days", "30", "-subj", "/CN=Somebody else's CA"});
  Issue("server", "ca", "/CN=gimbal server", "subjectAltName=IP:127.0.0.1", "30");
  // This one and the next two each differ from the good server certificate in what a client should
  // refuse: the name, the dates (-1 day puts the end before now) or the authority.
  Issue("wrong-name", "ca", "/CN=another server", "subjectAltName=DNS:other.example", "30");
  Issue("expired", "ca", "/CN=gimbal server", "subjectAltName=IP:127.0.0.1", "-1");
  Issue("rogue", "rogue-ca", "/CN=gimbal server", "subjectAltName=IP:127.0.0.1", "30");
  Issue("client", "ca", "/CN=operator", "extendedKeyUsage=clientAuth", "30");
  for (const char* key : {"server", "wrong-name", "expired", "rogue", "client"})
    QFile::setPermissions(Path(QStringLiteral("%1.key").arg(key)), QFile::ReadOwner | QFile::WriteOwner);
  // ser2net lets in a client whose certificate is in <authdir>/<its CN>/allowed_certs,
  // and checks it against what is there: its CA too.
  const QString allowed = Path("auth/operator/allowed_certs");
  // QFile::copy does not overwrite, so this also fails where the files are already there.
  if (!QDir().mkpath(allowed) || !QFile::copy(Path("client.pem"), allowed + "/client.pem") ||
      !QFile::copy(Path("ca.pem"), allowed + "/ca.pem"))
    qFatal("cannot make the authdir");
  // Makes the hash-named links by which OpenSSL finds a certificate in a folder, so it has to run
  // after the copies.
  Run({"rehash", allowed});
}

QString Pki::Server(const QString& name, bool clientAuth) const {
  // Server("server", true) gives key=.../server.key,cert=.../server.pem,CA=.../ca.pem,clientauth.
  QString options = QStringLiteral("key=%1,cert=%2").arg(Path(name + ".key"), Path(name + ".pem"));
  if (clientAuth) options += QStringLiteral(",CA=%1,clientauth").arg(Path("ca.pem"));
  return options;
}

void Pki::Issue(const QString& name, const QString& ca, const QString& subject, const QString& extension, const QString& days) {
  QFile ext(Path(name + ".ext"));
  if (!ext.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(ext.fileName()));
  ext.write(extension.toUtf8() + '\n');
  // Closed before openssl starts, so that the text is on disk when -extfile reads it.
  ext.close();
  Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", Path(name + ".key"), "-out",
       Path(name + ".csr"), "-subj", subject});
  Run({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(ca + ".pem"), "-CAkey", Path(ca + ".key"), "-CAcreateserial",
       "-out", Path(name + ".pem"), "-days", days, "-extfile", ext.fileName()});
}

void Pki::Run(const QStringList& arguments) {
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"), arguments);
  // Also true when openssl could not be started or takes longer than 20 s.
  if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
    qFatal("openssl %s: %s", qPrintable(arguments.join(' ')), openssl.readAll().constData());
}

QByteArray TlsSettings(const Pki& pki, bool client) {
  QByteArray text = "[tls]\nca = " + pki.Path("ca.pem").toUtf8() + "\n";
  if (client) text += "cert = " + pki.Path("client.pem").toUtf8() + "\nkey = " + pki.Path("client.key").toUtf8() + "\n";
  return text;
}

