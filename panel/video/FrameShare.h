// The pictures between the video helper and the panel: a shared memory of a few slots
// that the helper writes decoded frames into and the panel copies out of, each slot
// guarded by a sequence number (odd while it is being written); the helper says each
// frame in a line of its words (HelperWords.h). Plain C++.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace video {

// The largest picture that crosses: anything bigger is scaled down by the helper.
inline constexpr int kMaxWidth = 1920;
inline constexpr int kMaxHeight = 1088;
inline constexpr int kSlots = 3;
inline constexpr std::size_t kSlotPixels = std::size_t(kMaxWidth) * kMaxHeight * 4;  // BGRx

struct SlotHeader {
  std::atomic<std::uint64_t> seq;  // even: whole; odd: being written
  std::int32_t width, height, stride;
  std::int64_t receivedUs;  // steady clock: when the helper had the frame decoded
  std::int64_t fileUs;      // in review, the picture's time in the file; -1 for a stream
};

struct ShareHeader {
  std::uint32_t magic;
  std::uint32_t version;
  SlotHeader frames[kSlots];
};

inline constexpr std::uint32_t kMagic = 0x5a454c4b;  // "ZELK"
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kPixelsOffset = 4096;
inline constexpr std::size_t kShareBytes = kPixelsOffset + kSlots * kSlotPixels;

inline unsigned char* SlotPixels(void* base, int slot) {
  return static_cast<unsigned char*>(base) + kPixelsOffset + static_cast<std::size_t>(slot) * kSlotPixels;
}

// The snapshot memory (the helper's descriptor 5): a PNG at the stream's own size fits.
constexpr std::uint64_t kSnapshotBytes = 64ull << 20;

// The helper's filter for a stream of srcW×srcH shown in a box of boxW×boxH: the
// picture in its aspect, no larger than the box, the stream or the slots, in even
// sizes. An unknown stream size (0) gives the slots' range.
std::string FitCaps(int srcW, int srcH, int boxW, int boxH);

}  // namespace video
