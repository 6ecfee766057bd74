// A site's certificates for TLS tests, made by openssl for each run: its CA, the
// server's, the client's, and the wrong ones.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class Pki {
 public:
  Pki();
  QString Path(const QString& name) const { return m_dir.filePath(name); }
  // ser2net's ssl() options for a server that shows `name`'s certificate.
  QString Server(const QString& name, bool clientAuth = false) const;

 private:
  void Issue(const QString& name, const QString& ca, const QString& subject, const QString& extension, const QString& days);
  void Run(const QStringList& arguments);
  QTemporaryDir m_dir;
};

// zelk.conf's [tls] for this site: its CA trusted, and the client's certificate when `client`.
QByteArray TlsSettings(const Pki& pki, bool client);
