#include "Traffic.h"

#include "Catalogue.h"
#include "Frame.h"

#include <cstdio>
#include <ctime>

namespace zelk {

std::string Escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the range test and
    // shift wrongly; unsigned keeps them at 128 to 255.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += HexDigit(static_cast<std::uint8_t>(b >> 4));
      out += HexDigit(static_cast<std::uint8_t>(b & 0x0F));
    }
  }
  return out;
}

ChecksumState ChecksumOf(std::string_view wire) {
  // At least one character of text must precede the checksum; anything shorter counts as having
  // none rather than a bad one.
  if (wire.size() < kChecksumLength + 1) return ChecksumState::None;
  const std::size_t n = wire.size() - kChecksumLength;
  const int high = HexValue(wire[n]), low = HexValue(wire[n + 1]);
  if (high < 0 || low < 0) return ChecksumState::Bad;
  // The sum covers the text only. Final characters '3' and '4' stand for 3 << 4 | 4 = 52, which
  // FrameSum must equal.
  return FrameSum(wire.data(), n) == (high << 4 | low) ? ChecksumState::Good : ChecksumState::Bad;
}

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The value a frame carries after its catalogue text, in the operator's terms.
std::string ValueOf(const FrameEntry& e, std::string_view text) {
  switch (e.id) {
    case FrameId::TiltSpeed:
    case FrameId::PanSpeed: {
      if (text.size() < kDataAt + 2) return {};
      const int high = HexValue(text[kDataAt]), low = HexValue(text[kDataAt + 1]);
      if (high < 0 || low < 0) return {};
      // The narrowing to eight bits restores the sign: digits 15 and 14 make 254, shown as -2.
      return std::to_string(static_cast<std::int8_t>(static_cast<std::uint8_t>(high << 4 | low)));
    }
    case FrameId::DriftThreshold: {
      if (text.size() < kThresholdDigitsAt + 4) return {};
      unsigned bits = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int v = HexValue(text[kThresholdDigitsAt + i]);
        if (v < 0) return {};
        bits = bits << 4 | static_cast<unsigned>(v);
      }
      // Four digits form a 16-bit two's complement number, highest digit first: 0xFFF6 is shown as
      // -10.
      return std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
    }
    case FrameId::VersionSet:
    case FrameId::ParamOneSet:
    case FrameId::ParamTwoSet:
      // With no data the result is a pair of quotes, not an empty string, so MeaningOf still shows
      // that an empty value was sent.
      return Quoted(text.size() > kDataAt ? text.substr(kDataAt) : std::string_view());
    default:
      return {};
  }
}

}  // namespace

namespace {

std::string_view TextOf(std::string_view wire) {
  return wire.size() > kChecksumLength ? wire.substr(0, wire.size() - kChecksumLength) : wire;
}

std::string MeaningOf(const FrameEntry& e, std::string_view text) {
  std::string meaning = e.meaning;
  // Text equal to the catalogue's needs no value beside its meaning. DriftThreshold is the
  // exception and shows its number even then.
  if (text != e.text || e.id == FrameId::DriftThreshold) {
    const std::string value = ValueOf(e, text);
    if (!value.empty()) meaning += " " + value;
  }
  return meaning;
}

}  // namespace

std::string FrameMeaning(std::string_view wire) {
  const std::string_view text = TextOf(wire);
  const FrameEntry* e = IdentifyFrame(text);
  if (!e) return "not a frame of the panel";
  return MeaningOf(*e, text);
}

std::string FrameMeaning(FrameId id, std::string_view wire) { return MeaningOf(Entry(id), TextOf(wire)); }

std::string BlockMeaning(const Reply& reply, ReplyJoiner::Role role) {
  std::string meaning;
  switch (reply.kind) {
    case ReplyKind::Version: meaning = "version " + Quoted(reply.text); break;
    case ReplyKind::ParamOne: meaning = "parameter one " + Quoted(reply.text); break;
    case ReplyKind::ParamTwo: meaning = "parameter two " + Quoted(reply.text); break;
    case ReplyKind::Direction:
      meaning = reply.code == '1' ? "drift direction left" : reply.code == '0' ? "drift direction right"
                                                                             : "drift direction " + Escaped({&reply.code, 1});
      break;
    case ReplyKind::DriftValue: meaning = "drift value " + std::to_string(reply.value); break;
    case ReplyKind::None:
      // Returning here keeps the joined suffix below off a block that yielded no reply.
      return role == ReplyJoiner::Role::Kept ? "beginning of a reply, kept for the next piece" : "no reply of any kind";
  }
  if (role == ReplyJoiner::Role::Joined) meaning += " (joined to the piece before)";
  return meaning;
}

const char* WayName(Way way) { return way == Way::Out ? "out" : way == Way::In ? "in" : "link"; }

const char* ChecksumName(ChecksumState state) {
  switch (state) {
    case ChecksumState::Good: return "good";
    case ChecksumState::Bad: return "bad";
    case ChecksumState::None: break;
  }
  return "none";
}

// A spreadsheet runs a cell that begins = + - @ (or a tab or CR before one): such a cell
// is kept as text by a leading apostrophe. A byte that is no character (or a control) is
// written escaped, as Escaped writes it, so that the file is valid UTF-8 throughout.
void AppendCsvField(std::string& out, std::string_view field) {
  std::string cell;
  cell.reserve(field.size() + 1);
  if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos) cell += '\'';
  for (std::size_t i = 0; i < field.size();) {
    const auto c = static_cast<unsigned char>(field[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E && c <= 0xF4 ? 4 : 0;
    bool whole = len > 0 && i + len <= field.size() && !(len == 2 && c < 0xC2);
    for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(field[i + k]) & 0xC0) == 0x80;
    if (whole && len == 3) {  // no surrogates, no overlong forms
      const auto d = static_cast<unsigned char>(field[i + 1]);
      whole = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (whole && len == 4) {
      const auto d = static_cast<unsigned char>(field[i + 1]);
      whole = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (whole && (len > 1 || (c >= 0x20 && c != 0x7F) || c == '\r' || c == '\n')) {
      cell.append(field.substr(i, len));
      i += len;
    } else {
      cell += Escaped(field.substr(i, 1));
      ++i;
    }
  }
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string ShownBytes(const TrafficEntry& e) {
  std::string out = Escaped(e.bytes);
  // The count is of received bytes, not of escaped characters. An entry whose length is left at 0
  // never gets the suffix.
  if (e.length > e.bytes.size()) out += "\xE2\x80\xA6 (" + std::to_string(e.length) + " bytes)";
  return out;
}

std::string CsvRecord(const TrafficEntry& e) {
  char time[32];
  // Microseconds become milliseconds with a zero-padded fraction: 12005 gives 12.005.
  std::snprintf(time, sizeof time, "%lld.%03lld", static_cast<long long>(e.sinceOpenUs / 1000),
                static_cast<long long>((e.sinceOpenUs < 0 ? -e.sinceOpenUs : e.sinceOpenUs) % 1000));
  std::string out = time;
  out += ',';
  out += WayName(e.way);
  out += ',';
  AppendCsvField(out, ShownBytes(e));
  out += ',';
  AppendCsvField(out, e.meaning);
  out += ',';
  out += ChecksumName(e.checksum);
  return out;
}

std::string LogRecord(const TrafficEntry& e) {
  const std::time_t seconds = static_cast<std::time_t>(e.wallMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char wall[40];
  const std::size_t n = std::strftime(wall, sizeof wall, "%Y-%m-%dT%H:%M:%S", &local);
  // Printing starts on strftime's terminator, so the milliseconds and the comma follow the seconds
  // directly.
  std::snprintf(wall + n, sizeof wall - n, ".%03lld,", static_cast<long long>(e.wallMs % 1000));
  return wall + CsvRecord(e);
}

// A capacity of 0 is raised to 1, since Push and At divide by it.
TrafficRing::TrafficRing(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {
  // Address space only: pages are touched as entries come, and the vector never moves.
  m_slots.reserve(m_capacity);
}

TrafficEntry& TrafficRing::Push() {
  // Until the ring is full a fresh slot is appended; after that the oldest is handed out with its
  // former contents, so the caller must set every field. With capacity 4 and base 0, entry 5 takes
  // slot 1 from entry 1, and a pointer At gave for entry 1 now shows entry 5.
  TrafficEntry& slot = m_slots.size() < m_capacity ? m_slots.emplace_back() : m_slots[(m_next - m_base) % m_capacity];
  ++m_next;
  return slot;
}

void TrafficRing::Clear() {
  // The numbering goes on, so that a view never mistakes a new entry for an old one.
  m_slots.clear();
  // The next entry goes into slot 0 again, so the base must move with it: after a Clear at number
  // 10, entry 11 is found in slot 11 - 10 = 1.
  m_base = m_next;
}

const TrafficEntry* TrafficRing::At(std::uint64_t seq) const {
  if (seq < First() || seq >= m_next) return nullptr;
  return &m_slots[(seq - m_base) % m_capacity];
}

}  // namespace zelk
