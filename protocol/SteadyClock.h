// The one clock every process of ours times by, in microseconds: the steady clock, which
// is CLOCK_MONOTONIC here, so that a time crosses between the panel, its line, its video
// helper and the simulator (a press's, a picture's, a row's) and means the same instant.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelk {

inline std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace zelk
