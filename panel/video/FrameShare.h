// The pictures between the video helper and the panel: a shared memory of a few slots
// that the helper writes decoded frames into and the panel copies out of, each slot
// guarded by a sequence number (odd while it is being written), and one short text
// line from the helper per frame and per change of state. Plain C++.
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

// What the helper says, one line each (at most kMaxLine bytes, longer lines are cut).
inline constexpr std::size_t kMaxLine = 512;
struct Notice {
  enum class Kind { Frame, State, Error, Fault, Source, Snapshot, Sandbox, Record, Review, Unknown };
  Kind kind = Kind::Unknown;
  int slot = -1;        // Frame
  std::uint64_t seq = 0;
  int width = 0, height = 0;  // Source: the stream's own size, before it is fitted
  std::string text;     // State: "connecting", "playing", "ended"; Error: why; Fault: its word; Snapshot: "ok", "failed";
                        // Sandbox: "whole", "off", "missing"; Record: "segment", "bytes", "off", "none"
  std::string detail;   // Fault: a name (a codec's), letters, digits and -_. only; Sandbox: the missing parts' words;
                        // Record segment: the file's name (digits, '-', ".mkv"); Record off: why (stopped, full, write, folder)
  std::uint64_t bytes = 0;  // Snapshot ok: the PNG's size in the snapshot memory; Record bytes: recorded so far;
                            // Record segment: its first picture's time on the monotonic clock, µs;
                            // Review length: the file's, ns; Review rows: the rows' bytes in the snapshot memory
  std::uint64_t dropped = 0;  // Record bytes: pictures the disk could not take (each skips to a key frame); Review rows: how many
};
// "frame SLOT SEQ", "state WORD", "error TEXT", "fault WORD [NAME]", "source WIDTH
// HEIGHT", "snapshot ok BYTES|failed" (a picture larger than the slots, PNG-encoded by
// the helper into the snapshot memory), "sandbox whole|off|missing WORD…" (what the
// helper gave up before it touched the stream), "record segment NAME US", "record bytes
// BYTES DROPPED", "record off WHY", "record none" (no folder to record into yet: see
// Recorder.h); in review, "review length NS", "review rows COUNT BYTES" (the
// file's rows of the line in the snapshot memory, see ReviewRows.h), "review end", and
// "state paused"; anything else is
// Unknown. An error may
// mend by waiting; a fault will not (see Fault below), and is not tried again until the
// operator changes something.
Notice ReadNotice(std::string_view line);

// The faults, as the helper names them.
enum class Fault { None, Unauthorized, NotFound, Codec, NoDecoder, Refused, Transport, Certificate, Sandbox };

// The snapshot memory (the helper's descriptor 5): a PNG at the stream's own size fits.
constexpr std::uint64_t kSnapshotBytes = 64ull << 20;
Fault FaultNamed(std::string_view word);
const char* FaultName(Fault fault);

// The panel's word to the helper: "fit W H", the size it shows the picture at ("fit 0 0":
// the stream's own size, for a snapshot). False for anything else or a size outside
// 16…16384.
bool ReadFit(std::string_view line, int* width, int* height);
// "line US CSV TEXT": a row of the traffic record for the recording, made at US on the
// monotonic clock, as a CSV record and as the subtitle's text (both in hex, so whatever
// they hold stays one line). A word is at most kPanelLineMax long: the helper drops a
// longer one whole.
constexpr std::size_t kPanelLineMax = 16384;
constexpr std::size_t kRowCsvMax = 4000, kRowTextMax = 600;
// Empty when the record is longer than kRowCsvMax (no row is cut into another); the text
// is cut at a character's boundary.
std::string LineRowWord(std::int64_t steadyUs, std::string_view csv, std::string_view text);
bool ReadLineRow(std::string_view line, std::int64_t* steadyUs, std::string* csv, std::string* text);

// The helper's filter for a stream of srcW×srcH shown in a box of boxW×boxH: the
// picture in its aspect, no larger than the box, the stream or the slots, in even
// sizes. An unknown stream size (0) gives the slots' range.
std::string FitCaps(int srcW, int srcH, int boxW, int boxH);

}  // namespace video
