// The words the panel and its video helper say to each other, a line each: the helper's
// on its standard output, the panel's on the helper's standard input. Both sides build
// and read them here, so that what one says is what the other reads. Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace video {

// What the helper says, one line each (at most kMaxLine bytes, longer lines are cut).
inline constexpr std::size_t kMaxLine = 512;
struct Notice {
  enum class Kind { Frame, State, Error, Fault, Source, Snapshot, Sandbox, Record, Review, Unknown };
  Kind kind = Kind::Unknown;
  int slot = -1;        // Frame
  std::uint64_t seq = 0;
  int width = 0, height = 0;  // Source: the stream's own size, before it is fitted
  std::string text;     // State: "connecting", "playing", "ended"; Error: why; Fault: its word; Snapshot: "ok", "failed";
                        // Sandbox: "whole", "off", "missing"; Record: "segment", "bytes", "off"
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
// helper gave up before it touched the stream), "record segment N US" (it began the
// panel's file N, see Recorder.h), "record bytes BYTES DROPPED", "record off WHY"; in review, "review length NS", "review rows COUNT BYTES" (the
// file's rows of the line in the snapshot memory, see ReviewRows.h), "review end", and
// "state paused"; anything else is
// Unknown. An error may
// mend by waiting; a fault will not (see Fault below), and is not tried again until the
// operator changes something.
Notice ReadNotice(std::string_view line);

// The faults, as the helper names them.
enum class Fault { None, Unauthorized, NotFound, Codec, NoDecoder, Refused, Transport, Certificate, Sandbox };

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

// The helper's words, as Notice reads them (without the line's end).
namespace words {
std::string Frame(int slot, std::uint64_t seq);
std::string Source(int width, int height);
std::string State(std::string_view word);  // connecting, playing, paused, ended
std::string Error(std::string_view why);
std::string FaultWord(Fault fault, std::string_view detail = {});
std::string SnapshotOk(std::uint64_t bytes);
inline constexpr std::string_view kSnapshotFailed = "snapshot failed";
// "sandbox whole" when nothing is missing, else "sandbox missing …".
std::string Sandbox(std::string_view missing);
inline constexpr std::string_view kSandboxOff = "sandbox off";
std::string RecordSegment(unsigned file, std::uint64_t firstUs);  // the number the panel gave the file
std::string RecordBytes(std::uint64_t bytes, std::uint64_t dropped);
std::string RecordOff(std::string_view why);  // stopped, full, write, folder
std::string ReviewLength(std::uint64_t ns);
std::string ReviewRows(std::uint64_t rows, std::uint64_t bytes);
inline constexpr std::string_view kReviewEnd = "review end", kReviewNoPicture = "review nopicture";
// A clip's and a repair's, read by their own keepers: "clip done BYTES KEY_MS",
// "repair whole|made|failed NAME"; a probe's "probe ok".
inline constexpr std::string_view kClipDone = "clip done ";
std::string ClipDone(std::uint64_t bytes, std::int64_t keyMs);
inline constexpr std::string_view kRepair = "repair ";
inline constexpr std::size_t kMostRepairs = 64;  // segments one repair helper is given (a descriptor each)
std::string Repair(std::string_view outcome, std::string_view name);
inline constexpr std::string_view kProbeOk = "probe ok";

// The panel's (read by the helper's PanelWords).
inline constexpr std::string_view kEnd = "end", kSnapshot = "snapshot", kRecordStart = "record start", kRecordStop = "record stop";
inline constexpr std::string_view kPlay = "play", kPause = "pause", kStep = "step", kSeek = "seek ", kAuth = "auth ";
std::string Fit(int width, int height);
std::string Seek(std::uint64_t ns);
// Both in hex, whatever bytes they hold.
std::string Auth(std::string_view user, std::string_view password);
}  // namespace words

}  // namespace video
