// zelk.conf itself: where it is, reading it, and writing it whole (owner only, as it
// may hold the access code's hashes).
#pragma once

#include <QString>

namespace settings {

QString Path();
// The file's text; a missing file is an empty text. False, with the reason, when the
// file is there but cannot be read.
bool Read(QString& text, QString& error);
// Replaces the file by text, mode 0600. Empty on success, otherwise what went wrong.
QString Write(const QString& text);

}  // namespace settings
