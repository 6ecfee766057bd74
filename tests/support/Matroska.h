// Whether a Matroska file was finished: its index (Cues) stands among the segment's own
// elements. A file cut off by a kill has none (a player then guesses its length).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace matroska {

// An EBML number at `at`: its length in bytes (0: none), `value` with the marker
// bit kept (an element's id) or taken away (a size).
inline int ReadNumber(const QByteArray& b, qint64 at, bool keepMarker, quint64& value) {
  if (at >= b.size()) return 0;
  const auto first = static_cast<unsigned char>(b[int(at)]);
  int length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > 8 || at + length > b.size()) return 0;
  value = keepMarker ? first : first & (0xFF >> length);
  for (int i = 1; i < length; ++i) value = value << 8 | static_cast<unsigned char>(b[int(at + i)]);
  return length;
}

inline bool HasIndex(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray b = f.readAll();
  const int segment = b.indexOf(QByteArray::fromHex("18538067"));
  if (segment < 0) return false;
  quint64 size = 0, id = 0;
  qint64 at = segment + 4;
  const int sizeLength = ReadNumber(b, at, false, size);
  if (!sizeLength) return false;
  for (at += sizeLength; at < b.size();) {
    const int idLength = ReadNumber(b, at, true, id);
    if (!idLength) return false;
    if (id == 0x1C53BB6B) return true;
    const int n = ReadNumber(b, at + idLength, false, size);
    if (!n || size >= (quint64(1) << (7 * n)) - 1) return false;  // a size not known: written as it came, never finished
    at += idLength + n + qint64(size);
  }
  return false;
}

}  // namespace matroska
