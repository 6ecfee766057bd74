// The panel's words to its video helper as the lines it writes (HelperWords.h makes the
// words).
#pragma once

#include <QByteArray>
#include <string_view>

namespace video {

inline QByteArray Bytes(std::string_view word) { return QByteArray(word.data(), static_cast<qsizetype>(word.size())); }
inline QByteArray LineOf(std::string_view word) { return Bytes(word) + '\n'; }

}  // namespace video
