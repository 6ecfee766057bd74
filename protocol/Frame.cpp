/*
 * Builds the texts of command frames and the checksum that follows them, and supplies the hex and
 * decimal conversions this takes. The builders for speed, threshold and text writes start from a
 * catalogue text and add or overwrite the part that varies. They return it without a checksum,
 * which WithChecksum or PutChecksum adds last, since it covers every character before it.
 */
#include "Frame.h"

#include "Catalogue.h"

#include <cassert>
#include <cctype>

namespace zelk {

char HexDigit(std::uint8_t nibble) {
  return static_cast<char>(nibble < 10 ? nibble + 0x30 : nibble + 0x37);
}

// The sum wraps at 256: the characters of "#QJUG2wPTZ05" add up to 870, which leaves 102, or 0x66,
// so its checksum is "66".
std::uint8_t FrameSum(const char* text, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + static_cast<unsigned char>(text[i]));
  return sum;
}

std::string FrameChecksum(std::string_view text) {
  const std::uint8_t sum = FrameSum(text.data(), text.size());
  return {HexDigit(sum >> 4), HexDigit(sum & 0x0F)};
}

// The buffer needs room for count + 2 bytes; no NUL is written after them.
void PutChecksum(char* buffer, std::size_t count) {
  const std::uint8_t sum = FrameSum(buffer, count);
  buffer[count] = HexDigit(sum >> 4);
  buffer[count + 1] = HexDigit(sum & 0x0F);
}

std::string WithChecksum(std::string_view text) {
  std::string frame(text);
  frame += FrameChecksum(text);
  return frame;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

DecimalRead ReadDecimal(std::string_view text) {
  DecimalRead r;
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t magnitude = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    magnitude = magnitude * 10u + static_cast<std::uint32_t>(text[i] - '0');
    r.hasDigits = true;
    ++i;
  }
  // Without a digit, consumed stays 0 even if white space or a sign was passed.
  if (!r.hasDigits) return r;
  r.consumed = i;
  // Negating as unsigned keeps the wrap defined for every magnitude.
  const std::uint32_t bits = negative ? 0u - magnitude : magnitude;
  r.value = static_cast<std::int32_t>(bits);
  return r;
}

// Fills from the right, so higher digits that do not fit are dropped: 0x1234 in two digits gives
// "34".
std::string HexField(std::uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = HexDigit(value & 0x0F);
    value >>= 4;
  }
  return out;
}

std::uint8_t SpeedByte(Direction d, std::int32_t typedSpeed) {
  const std::uint8_t v = static_cast<std::uint8_t>(static_cast<std::uint32_t>(typedSpeed) & 0xFF);
  const bool negated = d == Direction::Up || d == Direction::Left;
  // Up at 5 gives 251, sent as "FB"; at speed 0 the 256 narrows back to 0.
  return negated ? static_cast<std::uint8_t>(256 - v) : v;
}

std::string SpeedFrame(Direction d, std::int32_t typedSpeed) {
  const bool tilt = d == Direction::Up || d == Direction::Down;
  std::string text = FrameText(tilt ? FrameId::TiltSpeed : FrameId::PanSpeed);
  return text + HexField(SpeedByte(d, typedSpeed), 2);
}

std::string ThresholdFrame(std::int32_t threshold) {
  std::string text = FrameText(FrameId::DriftThreshold);
  // Overwrites the four zeros of the catalogue text and keeps the 5 before them; -1 becomes
  // "FFFF".
  text.replace(kThresholdDigitsAt, 4, HexField(static_cast<std::uint32_t>(threshold) & 0xFFFF, 4));
  return text;
}

std::string TextFrame(TextTarget target, std::string_view data) {
  assert(data.size() <= kMaxTextData);
  // Where NDEBUG removes the assert, this cut still keeps the length within one hex digit: 14 is
  // 'E'.
  if (data.size() > kMaxTextData) data = data.substr(0, kMaxTextData);
  const FrameId id = target == TextTarget::Version    ? FrameId::VersionSet
                     : target == TextTarget::ParamOne ? FrameId::ParamOneSet
                                                      : FrameId::ParamTwoSet;
  std::string text = FrameText(id);
  text[kCountAt] = HexDigit(static_cast<std::uint8_t>(data.size()));
  text.append(data);
  return text;
}

}  // namespace zelk
