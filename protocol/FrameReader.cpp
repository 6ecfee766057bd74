/*
 * Next drops bytes up to a '#', takes the frame's length from its count digit, and leaves an
 * incomplete frame buffered until Append brings the rest.
 */
#include "FrameReader.h"

#include "Frame.h"

namespace zelk {

namespace {
bool HeaderOk(std::string_view b) {
  return (b[1] == 'Q' && b[2] == 'J') || (b[1] == 'q' && b[2] == 'j');
}
}  // namespace

std::optional<ReadFrame> FrameReader::Next() {
  for (;;) {
    const std::size_t start = m_buffer.find('#');
    if (start == std::string::npos) {
      m_skipped += m_buffer.size();
      m_buffer.clear();
      return std::nullopt;
    }
    if (start > 0) {
      m_skipped += start;
      m_buffer.erase(0, start);
    }
    // HeaderOk and the count digit index up to position 5 without a check of their own.
    if (m_buffer.size() < kCountAt + 1) return std::nullopt;
    const int n = HexValue(m_buffer[kCountAt]);
    if (!HeaderOk(m_buffer) || n < 0) {
      // Dropping just the '#' lets a real frame right behind it be found.
      ++m_skipped;
      m_buffer.erase(0, 1);
      continue;
    }
    const std::size_t length = kFrameOverhead + static_cast<std::size_t>(n);
    if (m_buffer.size() < length) return std::nullopt;
    ReadFrame f;
    f.text = m_buffer.substr(0, length - kChecksumLength);
    f.checksum = m_buffer.substr(length - kChecksumLength, kChecksumLength);
    f.checksumGood = FrameChecksum(f.text) == f.checksum;
    m_buffer.erase(0, length);
    return f;
  }
}

}  // namespace zelk
