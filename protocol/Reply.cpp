#include "Reply.h"

#include "Frame.h"

#include <algorithm>
#include <cstring>

namespace zelk {

const ReplyShape (&ReplyShapes())[5] {
  static const ReplyShape shapes[5] = {
      {ReplyKind::Version, "#qjGUErVER", 26},
      {ReplyKind::ParamOne, "#qjGUErPA1", 26},
      {ReplyKind::ParamTwo, "#qjGUErPA2", 26},
      {ReplyKind::Direction, "#qjGU1rDRV", 13},
      {ReplyKind::DriftValue, "#qjGU4rDRV", 16},
  };
  return shapes;
}

const ReplyShape& ShapeOf(ReplyKind kind) {
  for (const ReplyShape& s : ReplyShapes())
    if (s.kind == kind) return s;
  return ReplyShapes()[0];  // None has no shape; callers never ask for it
}

namespace {
// A reply's digit that is no hexadecimal digit counts as 0.
unsigned Nibble(char c) { return static_cast<unsigned>(std::max(HexValue(c), 0)); }
}  // namespace

Reply DecodeReply(const char* block, std::uint32_t count) {
  Reply r;
  // The text ends at the first NUL byte; the length test uses the count.
  const std::size_t textLength = strnlen(block, count);
  if (textLength < kPrefixLength) return r;
  const std::string_view text(block, textLength);
  for (const ReplyShape& s : ReplyShapes()) {
    if (count != s.count || text.substr(0, kPrefixLength) != s.prefix) continue;
    switch (s.kind) {
      case ReplyKind::Version:
      case ReplyKind::ParamOne:
      case ReplyKind::ParamTwo:
        r.text = std::string(text.substr(kDataAt, kMaxTextData));
        break;
      case ReplyKind::Direction:
        if (textLength < kDataAt + 1) return r;
        r.code = text[kDataAt];
        break;
      case ReplyKind::DriftValue: {
        // A NUL inside the digits leaves nothing sound to read.
        if (textLength < kDataAt + 4) return r;
        const unsigned bits = Nibble(text[kDataAt]) << 12 | Nibble(text[kDataAt + 1]) << 8 |
                              Nibble(text[kDataAt + 2]) << 4 | Nibble(text[kDataAt + 3]);
        r.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
        break;
      }
      case ReplyKind::None:
        break;
    }
    r.kind = s.kind;
    return r;
  }
  return r;
}

bool IsReplyBeginning(const char* bytes, std::size_t count) {
  if (count == 0) return false;
  for (const ReplyShape& s : ReplyShapes()) {
    if (count >= s.count) continue;
    const std::size_t n = count < kPrefixLength ? count : kPrefixLength;
    if (std::memcmp(bytes, s.prefix, n) == 0) return true;
  }
  return false;
}

Reply ReplyJoiner::Alone(const char* block, std::uint32_t count) {
  Reply r = DecodeReply(block, count);
  m_role = r.kind != ReplyKind::None ? Role::Alone : Role::Nothing;
  if (r.kind == ReplyKind::None && IsReplyBeginning(block, count)) {
    m_kept.assign(block, count);
    m_role = Role::Kept;
  }
  return r;
}

std::int64_t ReplyJoiner::QuietGapMs() const {
  // Ten bits a byte: start, eight data bits, stop. Rates below 50 are taken as 50.
  const std::int64_t rate = m_baud < 50 ? 50 : m_baud;
  return (26 * 10 * 1000 + rate - 1) / rate + 50;
}

Reply ReplyJoiner::Feed(const char* block, std::uint32_t count, std::int64_t nowMs) {
  const bool quiet = nowMs - m_lastMs > QuietGapMs();
  m_lastMs = nowMs;
  if (m_kept.empty()) return Alone(block, count);
  // A block that starts as a reply header starts afresh. At low rates a read often
  // returns the first byte or two of a reply alone: "#" and "#q" count too, or a new
  // reply would be glued to the stale beginning and lost.
  const bool freshStart = count > 0 && std::memcmp(block, "#qj", std::min<std::size_t>(count, 3)) == 0;
  Reply whole = DecodeReply(block, count);
  if (whole.kind != ReplyKind::None || freshStart || quiet) {
    m_kept.clear();
    m_role = Role::Alone;
    return whole.kind != ReplyKind::None ? whole : Alone(block, count);
  }
  std::string joined = m_kept;
  joined.append(block, count);
  m_kept.clear();
  const Reply r = DecodeReply(joined.data(), static_cast<std::uint32_t>(joined.size()));
  if (r.kind != ReplyKind::None) {
    m_joined = std::move(joined);
    m_role = Role::Joined;
    return r;
  }
  if (IsReplyBeginning(joined.data(), joined.size())) {
    m_kept = std::move(joined);
    m_role = Role::Kept;
    return r;
  }
  return Alone(block, count);
}

std::string MaintenanceReply(ReplyKind kind, std::string_view text) {
  std::string data(text.substr(0, kMaxTextData));
  data.resize(kMaxTextData, ' ');
  return WithChecksum(ShapeOf(kind).prefix + data);
}

std::string DirectionReply(char code) {
  return WithChecksum(std::string(ShapeOf(ReplyKind::Direction).prefix) + code);
}

std::string DriftValueReply(std::int16_t value) {
  return WithChecksum(std::string(ShapeOf(ReplyKind::DriftValue).prefix) +
                      HexField(static_cast<std::uint16_t>(value), 4));
}

}  // namespace zelk
