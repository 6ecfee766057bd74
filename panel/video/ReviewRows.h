// A recording's rows of the line (the CSV the recorder writes beside each segment), read
// for review: parsed from the file by the helper, which hands the panel a plain, bounded
// form of them (one row a line, fields cleaned), and read back from that form here.
// Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace video {

struct ReviewRow {
  std::int64_t ms = 0;  // the picture's time in the file
  enum class Way { Out, In, Link } way = Way::Out;
  std::string bytes, meaning;  // as the traffic window shows them, valid UTF-8
};

// The rows of a recorder's CSV ("video_s,time_ms,direction,bytes,meaning,checksum") in
// the hand-over form, at most `maxBytes` of it: a malformed or over-long record is
// passed over, never read as another. `rows` says how many were kept.
std::string RowsFromCsv(std::string_view csv, std::size_t maxBytes, std::size_t* rows);
// The hand-over form read back, in order of time; lines that are not rows are dropped.
std::vector<ReviewRow> ReadRows(std::string_view handed);

// The CSV of a clip that starts at `fromMs` and ends at `toMs` of the recording: its
// header and the rows in that span, their video time made the clip's, each record as it
// was otherwise.
std::string ClipCsv(std::string_view csv, std::int64_t fromMs, std::int64_t toMs);

// Each field's bound in the hand-over form, cut at a character's boundary.
constexpr std::size_t kRowBytesMax = 600, kRowMeaningMax = 300;
// A CSV record longer than this is not a row the recorder wrote.
constexpr std::size_t kCsvRecordMax = 8192;

}  // namespace video
