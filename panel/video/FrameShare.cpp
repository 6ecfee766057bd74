#include "FrameShare.h"

#include <charconv>

namespace video {

Notice ReadNotice(std::string_view line) {
  Notice n;
  const auto space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (word == "frame") {
    int slot = -1;
    std::uint64_t seq = 0;
    const char* end = rest.data() + rest.size();
    auto r = std::from_chars(rest.data(), end, slot);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ' || slot < 0 || slot >= kSlots) return n;
    r = std::from_chars(r.ptr + 1, end, seq);
    if (r.ec != std::errc() || r.ptr != end) return n;
    n.kind = Notice::Kind::Frame;
    n.slot = slot;
    n.seq = seq;
  } else if (word == "state" && !rest.empty()) {
    n.kind = Notice::Kind::State;
    n.text = std::string(rest.substr(0, kMaxLine));
  } else if (word == "error") {
    n.kind = Notice::Kind::Error;
    n.text = std::string(rest.substr(0, kMaxLine));
  }
  return n;
}

}  // namespace video
