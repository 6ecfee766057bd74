// The record of the link's traffic: what went out, what came back, and when, as the
// traffic window, its CSV files and the log file show it.
#pragma once

#include "Catalogue.h"
#include "Reply.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Link: what the link says of itself (a TLS connection's version and server), no bytes.
enum class Way { Out, In, Link };
enum class ChecksumState { None, Good, Bad };

struct TrafficEntry {
  std::int64_t wallMs = 0;       // since the epoch
  std::int64_t sinceOpenUs = 0;  // since the port was opened
  Way way = Way::Out;
  std::string bytes;       // the first kKeptBytes of them
  std::size_t length = 0;  // how many there were; 0: bytes.size()
  std::string meaning;
  ChecksumState checksum = ChecksumState::None;
};

// A received block is kept and shown by its beginning (with its full length), so that
// whatever a far end sends, the record, the table and the log stay small.
inline constexpr std::size_t kKeptBytes = 256;

// Printable ASCII as it is; every other byte, and the backslash, as \xNN.
std::string Escaped(std::string_view bytes);
// One CSV cell, quoted where it must be, and safe to open in a spreadsheet: a cell that
// would be a formula is kept as text, a byte that is no character is escaped.
void AppendCsvField(std::string& out, std::string_view field);
// The entry's bytes as Escaped shows them, and "… (N bytes)" when only their
// beginning is kept.
std::string ShownBytes(const TrafficEntry& e);

// Text and two checksum characters, as frames and replies carry them.
ChecksumState ChecksumOf(std::string_view wire);

// What a frame of the panel means: its catalogue meaning and the value it carries.
std::string FrameMeaning(std::string_view wire);
// The same for a frame the panel built as `id`: nothing to look up.
std::string FrameMeaning(FrameId id, std::string_view wire);

// What a received block is, given what the reply joiner made of it.
std::string BlockMeaning(const Reply& reply, ReplyJoiner::Role role);

const char* WayName(Way way);                 // "out", "in", "link"
const char* ChecksumName(ChecksumState state);  // "none", "good", "bad"

// One CSV record (RFC 4180, no line end): time since the open in ms with three
// decimals, direction, bytes as Escaped shows them, meaning, checksum.
std::string CsvRecord(const TrafficEntry& e);
inline constexpr const char* kCsvHeader = "time_ms,direction,bytes,meaning,checksum";
// A log line: the local wall time, then the CSV record.
std::string LogRecord(const TrafficEntry& e);

// The last `capacity` entries, numbered from 0 since the start or the last Clear.
// Slots are reused, so recording allocates nothing once the ring is full.
class TrafficRing {
 public:
  explicit TrafficRing(std::size_t capacity);
  // A slot to fill for the next entry; it becomes the newest one.
  TrafficEntry& Push();
  void Clear();
  std::uint64_t First() const { return m_next - Size(); }  // oldest kept
  std::uint64_t Next() const { return m_next; }            // one past the newest
  std::size_t Size() const { return m_slots.size() < m_capacity ? m_slots.size() : m_capacity; }
  std::size_t Capacity() const { return m_capacity; }
  // Null when the entry is no longer (or not yet) kept.
  const TrafficEntry* At(std::uint64_t seq) const;

 private:
  std::size_t m_capacity;
  std::vector<TrafficEntry> m_slots;
  std::uint64_t m_next = 0;
  std::uint64_t m_base = 0;  // the number of the entry in slot 0
};

}  // namespace zelk
