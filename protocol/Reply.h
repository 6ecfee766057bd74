// The five replies of the gimbal and their recognition in received blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

enum class ReplyKind { None, Version, ParamOne, ParamTwo, Direction, DriftValue };

struct Reply {
  ReplyKind kind = ReplyKind::None;
  std::string text;      // version and parameters: up to 14 bytes, not trimmed
  char code = 0;         // drift direction: the data character
  std::int16_t value = 0;  // drift value
};

struct ReplyShape {
  ReplyKind kind;
  const char* prefix;    // ten characters, header to command
  std::uint32_t count;   // bytes of the whole reply, checksum included
};
// In the order in which a block is tested.
const ReplyShape (&ReplyShapes())[5];
const ReplyShape& ShapeOf(ReplyKind kind);

// One block, alone: the reply it is, or None. Only a block that is exactly one reply
// from its first byte matches; the checksum is not verified. `count` is the number of
// bytes received; `block[count]` need not be readable.
Reply DecodeReply(const char* block, std::uint32_t count);

// True when the bytes agree with some reply's prefix as far as they go and are fewer
// than that reply's count.
bool IsReplyBeginning(const char* bytes, std::size_t count);

// A reply that the link hands over in pieces is joined here; nothing else is.
// A block that is a whole reply by itself is taken as that reply, whatever is kept.
// Kept bytes are dropped when a block starts with a reply header (or is "#" or "#q"
// alone), and after a quiet gap: longer than a 26-byte reply takes on the wire at the
// line's rate, plus 50 ms for the driver and the scheduler. Pieces of one reply come
// closer than that.
class ReplyJoiner {
 public:
  // nowMs: a monotonic clock, in ms, when the block was received.
  Reply Feed(const char* block, std::uint32_t count, std::int64_t nowMs);
  void SetLineRate(unsigned baud) { m_baud = baud; }
  void Reset() { m_kept.clear(); }
  std::int64_t QuietGapMs() const;

  // What the last Feed did with its block, for the traffic record.
  enum class Role { Alone, Joined, Kept, Nothing };
  Role LastRole() const { return m_role; }
  // The reply's bytes when the last block completed a join.
  const std::string& LastJoined() const { return m_joined; }

 private:
  Reply Alone(const char* block, std::uint32_t count);
  std::string m_kept;
  std::string m_joined;
  Role m_role = Role::Nothing;
  std::int64_t m_lastMs = 0;
  unsigned m_baud = 115200;
};

// Replies as the gimbal writes them, checksum included (for the simulator and tests).
std::string MaintenanceReply(ReplyKind kind, std::string_view text);  // padded to 14
std::string DirectionReply(char code);
std::string DriftValueReply(std::int16_t value);

}  // namespace zelk
