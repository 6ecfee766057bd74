#include "ReviewRows.h"

#include "Traffic.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace video {

namespace {

// Valid UTF-8 of at most `most` bytes, with tabs and line ends as spaces: one field of a
// line. A byte that does not belong to a character becomes U+FFFD; a control of the
// text's direction, its name ("<U+202E>").
std::string Clean(std::string_view in, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool whole = len > 0 && i + len <= in.size() && !(len == 2 && c < 0xC2);
    for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    std::string_view piece = whole ? in.substr(i, len) : std::string_view("\xEF\xBF\xBD");
    // A control of the text's direction would show "evil" as "live": shown by its name.
    char named[16];
    if (whole && len >= 2) {
      const std::uint32_t cp = len == 2 ? (c & 0x1Fu) << 6 | (in[i + 1] & 0x3Fu)
                                        : len == 3 ? (c & 0x0Fu) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu) : 0;
      if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
        piece = std::string_view(named, static_cast<std::size_t>(std::snprintf(named, sizeof named, "<U+%04X>", unsigned(cp))));
    }
    if (out.size() + piece.size() > most) break;
    if (piece.size() == 1 && (piece[0] == '\t' || piece[0] == '\n' || piece[0] == '\r' || piece[0] == '\0')) out += ' ';
    else out += piece;
    i += whole ? len : 1;
  }
  return out;
}

// "S.mmm" (or "S"), never negative: milliseconds.
bool ReadSeconds(std::string_view text, std::int64_t* ms) {
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot), part = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  std::int64_t s = 0, frac = 0;
  // Nine digits at most keep the product with 1000 far inside 64 bits.
  if (whole.empty() || whole.size() > 9 || part.size() > 3) return false;
  auto r = std::from_chars(whole.data(), whole.data() + whole.size(), s);
  if (r.ec != std::errc() || r.ptr != whole.data() + whole.size()) return false;
  if (!part.empty()) {
    r = std::from_chars(part.data(), part.data() + part.size(), frac);
    // from_chars takes a minus sign, so "1.-5" has to be refused here.
    if (r.ec != std::errc() || r.ptr != part.data() + part.size() || frac < 0) return false;
    // Scales to thousandths: "1.5" reads 5, then 50, then 500, and gives 1500 ms.
    for (std::size_t k = part.size(); k < 3; ++k) frac *= 10;
  } else if (dot != std::string_view::npos) {
    return false;
  }
  *ms = s * 1000 + frac;
  return s >= 0;
}

// One CSV record from `at` (quoted fields, doubled quotes, line ends inside quotes);
// `at` moves past it. False for a record that is malformed or longer than the bound.
bool NextRecord(std::string_view csv, std::size_t& at, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  const std::size_t start = at;
  bool quoted = false, ok = true;
  for (; at < csv.size(); ++at) {
    const char c = csv[at];
    // A quote that is never closed would otherwise swallow all the rows after it.
    if (at - start > kCsvRecordMax) {  // passed over to its line's end, even inside quotes
      ok = false;
      if (c == '\n') {
        ++at;
        break;
      }
      continue;
    }
    if (quoted) {
      // Inside quotes commas and line ends are data, and a doubled quote stands for one.
      if (c != '"') fields.back() += c;
      else if (at + 1 < csv.size() && csv[at + 1] == '"') fields.back() += '"', ++at;
      else quoted = false;
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      // Bounds the list at nine fields; the callers want exactly six.
      if (fields.size() > 8) ok = false;
      else fields.emplace_back();
    } else if (c == '\n') {
      ++at;
      break;
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return ok && !quoted;
}

}  // namespace

std::string RowsFromCsv(std::string_view csv, std::size_t maxBytes, std::size_t* rows) {
  std::string out;
  std::size_t kept = 0;
  std::vector<std::string> f;
  for (std::size_t at = 0; at < csv.size();) {
    // NextRecord moves `at` on by at least one byte here, so skipping a record cannot loop for
    // ever.
    if (!NextRecord(csv, at, f) || f.size() != 6) continue;
    std::int64_t ms = 0;
    if (!ReadSeconds(f[0], &ms) || (f[2] != "out" && f[2] != "in" && f[2] != "link")) continue;
    std::string line = std::to_string(ms) + '\t' + f[2] + '\t' + Clean(f[3], kRowBytesMax) + '\t' + Clean(f[4], kRowMeaningMax) + '\n';
    if (out.size() + line.size() > maxBytes) break;
    out += line;
    ++kept;
  }
  if (rows) *rows = kept;
  return out;
}

std::string ClipCsv(std::string_view csv, std::int64_t fromMs, std::int64_t toMs) {
  std::string out = "video_s,time_ms,direction,bytes,meaning,checksum\n";
  std::vector<std::string> f;
  for (std::size_t at = 0; at < csv.size();) {
    std::int64_t ms = 0;
    if (!NextRecord(csv, at, f) || f.size() != 6 || !ReadSeconds(f[0], &ms) || ms < fromMs || ms > toMs) continue;
    const std::int64_t clipMs = ms - fromMs;
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%03lld", static_cast<long long>(clipMs / 1000), static_cast<long long>(clipMs % 1000));
    out += time;
    // Made again cell by cell: a recording made before its cells were made safe, or one
    // written by a helper that was not itself, hands a clip no formula.
    for (std::size_t i = 1; i < f.size(); ++i) {
      out += ',';
      zelk::AppendCsvField(out, f[i]);
    }
    out += '\n';
  }
  return out;
}

std::vector<ReviewRow> ReadRows(std::string_view handed) {
  std::vector<ReviewRow> rows;
  for (std::size_t at = 0; at < handed.size();) {
    const auto end = std::min(handed.find('\n', at), handed.size());
    const std::string_view line = handed.substr(at, end - at);
    at = end + 1;
    std::string_view field[4];
    std::size_t from = 0, n = 0;
    // The fourth field takes the rest of the line. With fewer tabs `from` passes the end early, n
    // stays below 4 and the line is dropped.
    for (; n < 4 && from <= line.size(); ++n) {
      const auto tab = n < 3 ? std::min(line.find('\t', from), line.size()) : line.size();
      field[n] = line.substr(from, tab - from);
      from = tab + 1;
    }
    ReviewRow row;
    const auto r = std::from_chars(field[0].data(), field[0].data() + field[0].size(), row.ms);
    if (n != 4 || from != line.size() + 1 || field[0].empty() || r.ptr != field[0].data() + field[0].size() || row.ms < 0) continue;
    if (field[1] == "out") row.way = ReviewRow::Way::Out;
    else if (field[1] == "in") row.way = ReviewRow::Way::In;
    else if (field[1] == "link") row.way = ReviewRow::Way::Link;
    else continue;
    row.bytes = Clean(field[2], kRowBytesMax);
    row.meaning = Clean(field[3], kRowMeaningMax);
    rows.push_back(std::move(row));
  }
  // Stable, so rows of the same millisecond keep the order they were handed in.
  std::stable_sort(rows.begin(), rows.end(), [](const ReviewRow& a, const ReviewRow& b) { return a.ms < b.ms; });
  return rows;
}

}  // namespace video
