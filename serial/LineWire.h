// What the panel and the line's own process (zelk-line) say to each other over their one
// channel (a SOCK_SEQPACKET pair: one message a packet, in order). This table is the only
// description of the messages; both sides compile it. Every read is bounded and checked:
// a message that is short, long or unknown is refused whole. Plain C++.
#pragma once

#include "Links.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::serial::wire {

// The largest packet either side sends or takes: a block of the line and its header.
constexpr std::size_t kMaxMessage = 16384 + 256;
// The descriptor the line's process finds its channel on.
constexpr int kChannelFd = 3;

enum class Kind : std::uint8_t {
  // panel → line
  Open = 1,        // device, settings, TLS files, connect limit
  Cancel,          // an open under way is given up
  Write,           // bytes
  WriteStart,      // slot, id, duration µs, start, stop
  WriteStop,       // slot, stop
  WriteHeldStop,   // slot, id
  EndPulseNow,     // slot, id
  DropPulse,       // slot, id
  SetMoving,       // flag
  Close,           // every held stop out, then the line closed; Closed follows
  Served,          // seq: a block taken, a box closed
  Renew,           // the operator's hold goes on (the dead-man's switch)
  // line → panel
  Opened = 64,     // failure, error, warning step and error, TLS refusal, detail, note
  Block,           // seq, received µs, bytes
  Warning,         // seq, step, error
  GivenUp,         // seq, how, error, stops lost
  StopWritten,     // id, at µs
  Closed,          // the line is closed
  DeadMan,         // how many held stops the switch wrote
};

// A message being made: fields in the order the table gives.
class Out {
 public:
  explicit Out(Kind kind) { m_bytes.push_back(static_cast<std::uint8_t>(kind)); }
  Out& U8(std::uint8_t v);
  Out& U32(std::uint32_t v);
  Out& I64(std::int64_t v);
  Out& U64(std::uint64_t v) { return I64(static_cast<std::int64_t>(v)); }
  Out& Bytes(const void* data, std::size_t size);
  Out& Text(const std::string& s) { return Bytes(s.data(), s.size()); }
  Out& Bytes(const std::vector<unsigned char>& v) { return Bytes(v.data(), v.size()); }
  const std::vector<unsigned char>& Packet() const { return m_bytes; }

 private:
  std::vector<unsigned char> m_bytes;
};

// A message received: each read fails (and every later one) past its end; Done says
// whether all of it was read and nothing was left over.
class In {
 public:
  In(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}
  std::optional<Kind> TakeKind();
  std::uint8_t U8();
  std::uint32_t U32();
  std::int64_t I64();
  std::uint64_t U64() { return static_cast<std::uint64_t>(I64()); }
  // At most `limit` bytes; longer is a fault.
  std::vector<unsigned char> Bytes(std::size_t limit);
  std::string Text(std::size_t limit);
  bool Done() const { return m_ok && m_at == m_size; }
  bool Ok() const { return m_ok; }

 private:
  bool Need(std::size_t n);
  const unsigned char* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
  bool m_ok = true;
};

// One packet, whole; false when the channel has gone (or would block, with MSG_DONTWAIT
// in `flags`: errno EAGAIN).
bool Send(int fd, const Out& message, int flags = 0);

// The two messages with many fields, made and read in one place. The open also carries
// the dead-man's bound (ms).
Out OpenMessage(const std::string& device, const OpenRequest& request, int deadManMs);
bool ReadOpen(In& in, std::string& device, OpenRequest& request, int& deadManMs);
// An open's result (its link stays with the line's process).
Out OpenedMessage(const Opened& o);
bool ReadOpened(In& in, Opened& o);

}  // namespace zelk::serial::wire
