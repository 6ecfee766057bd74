// Cuts a byte stream into frames, for the simulated gimbal: a frame may arrive in
// pieces or several at once, and noise between frames is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct ReadFrame {
  std::string text;      // without the checksum
  std::string checksum;  // the two characters received
  bool checksumGood = false;
};

class FrameReader {
 public:
  void Append(std::string_view bytes) { m_buffer.append(bytes); }
  // The next complete frame, if one has arrived.
  std::optional<ReadFrame> Next();
  // Bytes that were dropped as noise so far.
  std::size_t Skipped() const { return m_skipped; }

 private:
  std::string m_buffer;
  std::size_t m_skipped = 0;
};

}  // namespace zelk
