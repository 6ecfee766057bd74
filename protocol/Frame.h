// Command frames: "#", header, source, destination, count digit, access letter,
// three-character command, data, and a two-digit checksum. No terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// Positions in a frame or a reply.
constexpr std::size_t kSourceAt = 3;     // U in commands, G in replies
constexpr std::size_t kCountAt = 5;      // number of data characters, one hex digit
constexpr std::size_t kAccessAt = 6;     // r or w
constexpr std::size_t kDataAt = 10;      // after the three-character command
constexpr std::size_t kPrefixLength = kDataAt;  // header to command
constexpr std::size_t kChecksumLength = 2;
// A frame on the wire is its text and the checksum: 12 bytes and its data.
constexpr std::size_t kFrameOverhead = kDataAt + kChecksumLength;
// The threshold's four digits, behind the 5 of its data.
constexpr std::size_t kThresholdDigitsAt = kDataAt + 1;

// Longest frame text the panel builds: a text frame with 14 data bytes.
constexpr std::size_t kMaxFrameText = 24;
constexpr std::size_t kMaxTextData = 14;

// 0..9 -> '0'..'9', 10..15 -> 'A'..'F'. Callers pass 0..15 only.
char HexDigit(std::uint8_t nibble);

// The value of one hexadecimal digit in either case, or -1 for any other character.
int HexValue(char c);

// 8-bit sum of the bytes of a frame text.
std::uint8_t FrameSum(const char* text, std::size_t count);

// The two checksum characters of a frame text, high nibble first.
std::string FrameChecksum(std::string_view text);

// Writes the checksum at buffer[count] and buffer[count + 1]; touches nothing else.
void PutChecksum(char* buffer, std::size_t count);

// The text with its checksum: exactly what goes on the wire.
std::string WithChecksum(std::string_view text);

// The C library's decimal read: leading white space, one optional sign, digits up to
// the first other character. Digits beyond 32 bits wrap (two's complement), so only
// the low bits that a frame carries are ever meaningful.
struct DecimalRead {
  bool hasDigits = false;
  std::int32_t value = 0;
  std::size_t consumed = 0;  // characters up to and including the last digit
};
DecimalRead ReadDecimal(std::string_view text);

// k upper-case hexadecimal digits of the low 4k bits of value.
std::string HexField(std::uint32_t value, int digits);

enum class Direction { Up, Down, Left, Right };

// Start frame of a hold on a gimbal direction button: prefix plus the speed byte.
// Up and left negate the speed; only the low 8 bits of the typed value count.
std::uint8_t SpeedByte(Direction d, std::int32_t typedSpeed);
std::string SpeedFrame(Direction d, std::int32_t typedSpeed);

// "#qjUG5rDRV5" followed by the low 16 bits of the threshold.
std::string ThresholdFrame(std::int32_t threshold);

// Version, parameter one or parameter two write: the count digit is the number of
// bytes of the text, which must be at most kMaxTextData.
enum class TextTarget { Version, ParamOne, ParamTwo };
std::string TextFrame(TextTarget target, std::string_view text);

}  // namespace zelk
