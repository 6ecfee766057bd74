// Bytes as lowercase hex and back: how a login or a path crosses a line-based pipe or a
// keyring entry whatever bytes it holds. Header-only, for the helper and the Secret
// Service library alike.
#pragma once

#include <string>
#include <string_view>

namespace video {

inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// False, and `out` empty, on an odd length or anything but hex digits.
inline bool FromHex(std::string_view hex, std::string& out) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  if (hex.size() % 2) return false;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      out.clear();
      return false;
    }
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace video
