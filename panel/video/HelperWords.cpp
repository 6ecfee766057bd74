/*
 * Builds and parses the lines that pass between panel and helper, keeping no state between calls.
 * ReadNotice splits a helper's line at its first space, picks a branch by the first word and
 * checks the arguments there. The builders in words write the same shapes, so a format changed on
 * one side has to change on the other. ReadFit and ReadLineRow take what Fit and LineRowWord make.
 * The parsers expect a line without its newline, and of the builders LineRowWord alone adds one.
 */
#include "HelperWords.h"

#include "FrameShare.h"
#include "Hex.h"

#include <cctype>
#include <charconv>
#include <utility>

namespace video {

// The kind is set once a branch's checks have passed, so a malformed line comes back as Unknown.
// Test kind before reading other fields: "record bytes 5 x" returns Unknown with bytes already 5.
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
    // A signed slot lets "-1" parse, hence the lower bound. The end is tested before *r.ptr, which
    // would otherwise be read past the line.
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ' || slot < 0 || slot >= kSlots) return n;
    r = std::from_chars(r.ptr + 1, end, seq);
    // The number must reach the line's end: "frame 0 17" gives slot 0 and seq 17, while "frame 0
    // 17 x" stays Unknown.
    if (r.ec != std::errc() || r.ptr != end) return n;
    n.kind = Notice::Kind::Frame;
    n.slot = slot;
    n.seq = seq;
  } else if (word == "source") {
    int width = 0, height = 0;
    const char* end = rest.data() + rest.size();
    auto r = std::from_chars(rest.data(), end, width);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ' || width < 1 || width > 16384) return n;
    r = std::from_chars(r.ptr + 1, end, height);
    if (r.ec != std::errc() || r.ptr != end || height < 1 || height > 16384) return n;
    n.kind = Notice::Kind::Source;
    n.width = width;
    n.height = height;
  } else if (word == "state" && !rest.empty()) {
    n.kind = Notice::Kind::State;
    // No list of states is applied here: any non-empty text passes, cut to kMaxLine, so the
    // receiver has to cope with a word it does not know.
    n.text = std::string(rest.substr(0, kMaxLine));
  } else if (word == "snapshot" && rest == "failed") {
    n.kind = Notice::Kind::Snapshot;
    n.text = std::string(rest);
  } else if (word == "snapshot" && rest.substr(0, 3) == "ok ") {
    std::uint64_t bytes = 0;
    const char* end = rest.data() + rest.size();
    const auto r = std::from_chars(rest.data() + 3, end, bytes);
    // HelperSnapshots::Written allocates this many bytes, so the size is held to the snapshot
    // memory's here.
    if (r.ec != std::errc() || r.ptr != end || bytes < 1 || bytes > kSnapshotBytes) return n;
    n.kind = Notice::Kind::Snapshot;
    n.text = "ok";
    n.bytes = bytes;
  } else if (word == "sandbox") {
    const auto space2 = rest.find(' ');
    const std::string_view what = rest.substr(0, space2);
    const std::string_view detail = space2 == std::string_view::npos ? std::string_view() : rest.substr(space2 + 1);
    // "whole" and "off" take no detail, "missing" needs 1 to 64 bytes of it. In "sandbox missing
    // landlock-net seccomp" the detail is both words, space included.
    if (!(what == "whole" || what == "off" ? detail.empty() : what == "missing" && !detail.empty() && detail.size() <= 64)) return n;
    for (const char c : detail)
      if (!(c >= 'a' && c <= 'z') && c != '-' && c != ' ') return n;
    n.kind = Notice::Kind::Sandbox;
    n.text = std::string(what);
    n.detail = std::string(detail);
  } else if (word == "fault") {
    const auto space2 = rest.find(' ');
    const std::string_view name = rest.substr(0, space2);
    const std::string_view detail = space2 == std::string_view::npos ? std::string_view() : rest.substr(space2 + 1);
    // A name outside kFaultNames, or none at all, makes the notice Unknown; so does a bad detail,
    // which is not dropped on its own.
    if (FaultNamed(name) == Fault::None || detail.size() > 32) return n;
    for (const char c : detail)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return n;
    n.kind = Notice::Kind::Fault;
    n.text = std::string(name);
    n.detail = std::string(detail);
  } else if (word == "record") {
    const auto space2 = rest.find(' ');
    const std::string_view what = rest.substr(0, space2);
    const std::string_view args = space2 == std::string_view::npos ? std::string_view() : rest.substr(space2 + 1);
    const char* end = args.data() + args.size();
    if (what == "off") {
      if (args != "stopped" && args != "full" && args != "write" && args != "folder") return n;
      n.detail = std::string(args);
    } else if (what == "bytes") {
      // Parsed straight into the notice; being unsigned, a minus sign fails the parse.
      auto r = std::from_chars(args.data(), end, n.bytes);
      if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return n;
      r = std::from_chars(r.ptr + 1, end, n.dropped);
      if (r.ec != std::errc() || r.ptr != end) return n;
    } else if (what == "segment") {
      // The number of the panel's file it began: the panel names it, never the helper.
      const auto space3 = args.find(' ');
      const std::string_view name = args.substr(0, space3);
      unsigned file = 0;
      if (space3 == std::string_view::npos) return n;
      const auto f = std::from_chars(name.data(), name.data() + name.size(), file);
      // The parsed number is only a check that the name is digits and fits an unsigned; detail
      // keeps the text as sent, leading zeros included.
      if (f.ec != std::errc() || f.ptr != name.data() + name.size()) return n;
      const auto r = std::from_chars(args.data() + space3 + 1, end, n.bytes);
      if (r.ec != std::errc() || r.ptr != end) return n;
      n.detail = std::string(name);
    } else {
      return n;
    }
    n.kind = Notice::Kind::Record;
    n.text = std::string(what);
  } else if (word == "review") {
    const auto space2 = rest.find(' ');
    const std::string_view what = rest.substr(0, space2);
    const std::string_view args = space2 == std::string_view::npos ? std::string_view() : rest.substr(space2 + 1);
    const char* end = args.data() + args.size();
    if (what == "end" || what == "nopicture") {
      if (!args.empty()) return n;
    } else if (what == "length") {
      const auto r = std::from_chars(args.data(), end, n.bytes);
      if (args.empty() || r.ec != std::errc() || r.ptr != end) return n;
    } else if (what == "rows") {
      // The row count travels in dropped and the size in bytes: "review rows 3 90" gives dropped
      // 3, bytes 90. Zero rows of zero bytes is accepted, unlike an empty snapshot.
      auto r = std::from_chars(args.data(), end, n.dropped);
      if (args.empty() || r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return n;
      r = std::from_chars(r.ptr + 1, end, n.bytes);
      if (r.ec != std::errc() || r.ptr != end || n.bytes > kSnapshotBytes) return n;
    } else {
      return n;
    }
    n.kind = Notice::Kind::Review;
    n.text = std::string(what);
  } else if (word == "error") {
    // Unlike a state, an error may come without text and is still an Error.
    n.kind = Notice::Kind::Error;
    n.text = std::string(rest.substr(0, kMaxLine));
  }
  // "clip done", "repair" and "probe ok" have no branch above, so they end here as Unknown.
  return n;
}

namespace {
// Both directions read this table. A Fault without a row gets an empty name from FaultName, and
// ReadNotice then refuses the word built from it.
constexpr std::pair<Fault, const char*> kFaultNames[] = {
    {Fault::Unauthorized, "unauthorized"}, {Fault::NotFound, "notfound"}, {Fault::Codec, "codec"},
    {Fault::NoDecoder, "nodecoder"},       {Fault::Refused, "refused"},   {Fault::Transport, "transport"},
    {Fault::Certificate, "certificate"},   {Fault::Sandbox, "sandbox"},
};
}  // namespace

Fault FaultNamed(std::string_view word) {
  for (const auto& [fault, name] : kFaultNames)
    if (word == name) return fault;
  return Fault::None;
}

const char* FaultName(Fault fault) {
  for (const auto& [f, name] : kFaultNames)
    if (f == fault) return name;
  return "";
}

// The outputs are written on success alone, so a refused line leaves the caller's size as it was.
bool ReadFit(std::string_view line, int* width, int* height) {
  if (line.substr(0, 4) != "fit ") return false;
  const char* p = line.data() + 4;
  const char* end = line.data() + line.size();
  int w = 0, h = 0;
  auto r = std::from_chars(p, end, w);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  r = std::from_chars(r.ptr + 1, end, h);
  if (r.ec != std::errc() || r.ptr != end) return false;
  const bool whole = w == 0 && h == 0;  // no box: the stream's own size
  // Zero is allowed for both sides together: "fit 0 720" is refused, as are negative sizes.
  if (!whole && (w < 16 || h < 16 || w > 16384 || h > 16384)) return false;
  *width = w;
  *height = h;
  return true;
}

std::string LineRowWord(std::int64_t steadyUs, std::string_view csv, std::string_view text) {
  // ReadLineRow refuses the same values, so no word is made that the reader would drop.
  if (csv.size() > kRowCsvMax || steadyUs <= 0) return {};
  if (text.size() > kRowTextMax) {
    // text[cut] is the first byte left out. If a three-byte UTF-8 character lies at 598 to 600,
    // cut steps back from 600 to 598 and the character goes whole.
    std::size_t cut = kRowTextMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    text = text.substr(0, cut);
  }
  // Hex doubles the bytes, so the longest word is 5 + 19 + 1 + 8000 + 1 + 1200 + 1 = 9227 bytes,
  // within kPanelLineMax. Raising either row limit means redoing this sum.
  return "line " + std::to_string(steadyUs) + " " + Hex(csv) + " " + Hex(text) + "\n";
}

bool ReadLineRow(std::string_view line, std::int64_t* steadyUs, std::string* csv, std::string* text) {
  if (line.substr(0, 5) != "line ") return false;
  line.remove_prefix(5);
  const auto first = line.find(' '), second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  std::int64_t us = 0;
  const auto r = std::from_chars(line.data(), line.data() + first, us);
  if (r.ec != std::errc() || r.ptr != line.data() + first || us <= 0) return false;
  std::string c, t;
  // The text runs to the line's end, so a newline left on or a further space makes FromHex fail.
  // An empty text is valid, but the space before it must be there.
  if (!FromHex(line.substr(first + 1, second - first - 1), c) || !FromHex(line.substr(second + 1), t)) return false;
  if (c.size() > kRowCsvMax || t.size() > kRowTextMax) return false;
  *steadyUs = us;
  *csv = std::move(c);
  *text = std::move(t);
  return true;
}

namespace words {

std::string Frame(int slot, std::uint64_t seq) { return "frame " + std::to_string(slot) + " " + std::to_string(seq); }
std::string Source(int width, int height) { return "source " + std::to_string(width) + " " + std::to_string(height); }
std::string State(std::string_view word) { return "state " + std::string(word); }
std::string Error(std::string_view why) { return "error " + std::string(why); }
// The detail has to keep to ReadNotice's limits, 32 bytes of letters, digits and -_. characters,
// or the fault itself is lost as Unknown.
std::string FaultWord(Fault fault, std::string_view detail) {
  return std::string("fault ") + FaultName(fault) + (detail.empty() ? "" : " " + std::string(detail));
}
std::string SnapshotOk(std::uint64_t bytes) { return "snapshot ok " + std::to_string(bytes); }
std::string Sandbox(std::string_view missing) { return missing.empty() ? "sandbox whole" : "sandbox missing " + std::string(missing); }
std::string RecordSegment(unsigned file, std::uint64_t firstUs) {
  return "record segment " + std::to_string(file) + " " + std::to_string(firstUs);
}
std::string RecordBytes(std::uint64_t bytes, std::uint64_t dropped) {
  return "record bytes " + std::to_string(bytes) + " " + std::to_string(dropped);
}
std::string RecordOff(std::string_view why) { return "record off " + std::string(why); }
std::string ReviewLength(std::uint64_t ns) { return "review length " + std::to_string(ns); }
std::string ReviewRows(std::uint64_t rows, std::uint64_t bytes) { return "review rows " + std::to_string(rows) + " " + std::to_string(bytes); }
// kClipDone ends in a space, as do kRepair, kSeek and kAuth, so none is added after them.
std::string ClipDone(std::uint64_t bytes, std::int64_t keyMs) {
  return std::string(kClipDone) + std::to_string(bytes) + " " + std::to_string(keyMs);
}
std::string Repair(std::string_view outcome, std::string_view name) { return std::string(kRepair) + std::string(outcome) + " " + std::string(name); }
// GrabWhole sends Fit(0, 0), which ReadFit accepts as the stream's own size.
std::string Fit(int width, int height) { return "fit " + std::to_string(width) + " " + std::to_string(height); }
std::string Seek(std::uint64_t ns) { return std::string(kSeek) + std::to_string(ns); }
// Hex holds no space, so the one between the two is the separator: user "a b" with password "x"
// becomes "auth 612062 78".
std::string Auth(std::string_view user, std::string_view password) { return std::string(kAuth) + Hex(user) + " " + Hex(password); }

}  // namespace words

}  // namespace video
