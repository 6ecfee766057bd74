// Reply decoding (with the joining of pieces), the frame reader, and the frame builders
// fed with arbitrary operator input. The first byte picks what the rest drives.
#include "Frame.h"
#include "FrameReader.h"
#include "Reply.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // Blocks as the link hands them over: cut the input at every 0xFF byte.
      zelk::ReplyJoiner joiner;
      std::size_t start = 0;
      std::int64_t now = 0;
      for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i < input.size() && static_cast<unsigned char>(input[i]) != 0xFF) continue;
        std::string block = input.substr(start, i - start);
        const zelk::Reply r = joiner.Feed(block.c_str(), static_cast<std::uint32_t>(block.size()), now);
        now += block.empty() ? 0 : static_cast<unsigned char>(block[0]);  // gaps of 0 to 255 ms
        if (r.text.size() > 14) std::abort();
        start = i + 1;
      }
      break;
    }
    case 1: {
      zelk::FrameReader reader;
      reader.Append(input);
      while (auto f = reader.Next())
        if (f->text.size() + f->checksum.size() > 27) std::abort();
      break;
    }
    default: {
      const zelk::DecimalRead speed = zelk::ReadDecimal(input);
      for (auto d : {zelk::Direction::Up, zelk::Direction::Down, zelk::Direction::Left, zelk::Direction::Right})
        if (zelk::WithChecksum(zelk::SpeedFrame(d, speed.value)).size() != 14) std::abort();
      if (zelk::WithChecksum(zelk::ThresholdFrame(speed.value)).size() != 17) std::abort();
      const std::string text = input.substr(0, zelk::kMaxTextData);
      const std::string frame = zelk::TextFrame(zelk::TextTarget::ParamOne, text);
      if (frame.size() != 10 + text.size()) std::abort();
      break;
    }
  }
  return 0;
}
