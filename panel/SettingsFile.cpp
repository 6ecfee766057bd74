/*
 * Reads and writes the settings file as one whole text, UTF-8 in both directions. A write goes to
 * a temporary file first, which takes the place of the old one only when it is complete.
 */
#include "SettingsFile.h"

#include "Lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace settings {

QString Path() { return QString::fromStdString(zelk::lines::ConfigFolder()) + QStringLiteral("/zelk.conf"); }

bool Read(QString& text, QString& error) {
  text.clear();
  QFile file(Path());
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    error = file.errorString();
    return false;
  }
  text = QString::fromUtf8(file.readAll());
  return true;
}

QString Write(const QString& text) {
  const QString path = Path();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // Owner only, before a single byte is written.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(text.toUtf8());
  // A failed write above shows up here too: commit then refuses and the old file stays.
  if (!file.commit()) return file.errorString();
  return {};
}

}  // namespace settings
