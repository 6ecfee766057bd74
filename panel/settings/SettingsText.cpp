/*
 * Edits configuration text without rebuilding it: the text is split into lines that carry byte
 * offsets, and an edit cuts at those offsets and puts new bytes in between, so the rest is copied
 * untouched. Sections finds the headers that match, and WithSetting and WithSection decide from
 * its spans whether to replace, insert or append. The spans point into the vector of lines, which
 * must outlive them and stay unchanged.
 */
#include "SettingsText.h"

#include <cctype>

namespace settings {

std::string Trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r") - b + 1));
}

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  int number = 0;
  // A final line end starts no further line: "a\n" gives one line, empty text none.
  while (at < text.size()) {
    Line l;
    l.begin = at;
    l.number = ++number;
    const auto nl = text.find('\n', at);
    l.next = nl == std::string_view::npos ? text.size() : nl + 1;
    l.end = nl == std::string_view::npos ? text.size() : nl;
    // The CR is left out of the line but still lies before next, so replacing begin to end keeps a
    // CRLF ending.
    if (l.end > l.begin && text[l.end - 1] == '\r') --l.end;
    lines.push_back(l);
    at = l.next;
  }
  return lines;
}

LineKind KindOf(std::string_view trimmed) {
  if (trimmed.empty()) return LineKind::Blank;
  if (trimmed[0] == '#' || trimmed[0] == ';') return LineKind::Comment;
  if (trimmed[0] == '[') return LineKind::Section;
  return LineKind::Entry;
}

// The brackets stay part of the key, so callers pass "[gamepad]", not "gamepad".
std::string SectionKey(std::string_view header) { return Lower(Trimmed(header)); }

namespace {

std::string_view Content(std::string_view text, const Line& l) { return text.substr(l.begin, l.end - l.begin); }

// The file's own line end: CRLF when its first line ends so.
std::string LineEnd(std::string_view text) {
  const auto nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

struct Span {
  const Line* header;
  const Line* lastEntry;  // the header when the section has no entries
};

std::vector<Span> Sections(std::string_view text, const std::vector<Line>& lines, const std::string& section) {
  std::vector<Span> spans;
  const std::string key = SectionKey(section);
  bool in = false;
  for (const Line& l : lines) {
    const std::string t = Trimmed(Content(text, l));
    const LineKind kind = KindOf(t);
    if (kind == LineKind::Section) {
      in = SectionKey(t) == key;
      if (in) spans.push_back({&l, &l});
    } else if (in && kind == LineKind::Entry) {
      // Comments and blank lines behind the last entry stay outside the span, so they keep their
      // place when entries are added or replaced.
      spans.back().lastEntry = &l;
    }
  }
  return spans;
}

// Lines inserted at `at`: the text before it ends its last line first.
std::string InsertedLines(const std::string& text, std::size_t at, const std::vector<std::string>& add) {
  const std::string eol = LineEnd(text);
  std::string block;
  if (at > 0 && text[at - 1] != '\n') block += eol;
  for (const std::string& l : add) block += l + eol;
  return text.substr(0, at) + block + text.substr(at);
}

std::string Appended(const std::string& text, const std::vector<Line>& lines, const std::string& section,
                     const std::vector<std::string>& entries) {
  std::vector<std::string> add;
  // An empty string becomes a blank line that sets the new section off, unless the text is empty
  // or already ends with a blank line.
  if (!lines.empty() && !Trimmed(Content(text, lines.back())).empty()) add.emplace_back();
  add.push_back(section);
  add.insert(add.end(), entries.begin(), entries.end());
  return InsertedLines(text, text.size(), add);
}

std::string EntryText(const std::string& key, const std::string& value) { return key + " = " + value; }

}  // namespace

int SectionCount(const std::string& text, const std::string& section) {
  const std::vector<Line> lines = SplitLines(text);
  return static_cast<int>(Sections(text, lines, section).size());
}

std::string WithSetting(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value) {
  const std::vector<Line> lines = SplitLines(text);
  const std::vector<Span> spans = Sections(text, lines, section);
  const std::string entry = EntryText(key, value);
  if (spans.empty()) return Appended(text, lines, section, {entry});
  for (const Span& s : spans) {
    // The lines are contiguous, so the pointer walks from the header to the last entry; without
    // entries both are the header and the loop does not run.
    for (const Line* l = s.header + 1; l <= s.lastEntry; ++l) {
      const std::string t = Trimmed(Content(text, *l));
      const auto eq = t.find('=');
      // The whole line goes, indentation included, but its line end stays because the cut stops at
      // end.
      if (KindOf(t) == LineKind::Entry && eq != std::string::npos && Lower(Trimmed(t.substr(0, eq))) == Lower(key))
        return text.substr(0, l->begin) + entry + text.substr(l->end);
    }
  }
  return InsertedLines(text, spans.back().lastEntry->next, {entry});
}

std::optional<std::string> WithSection(const std::string& text, const std::string& section,
                                       const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::vector<Line> lines = SplitLines(text);
  const std::vector<Span> spans = Sections(text, lines, section);
  std::vector<std::string> body;
  for (const auto& [key, value] : entries) body.push_back(EntryText(key, value));
  if (spans.empty()) return Appended(text, lines, section, body);
  // Checked after the empty case, so exactly one span is left below.
  if (spans.size() > 1) return std::nullopt;
  const Span& s = spans.front();
  // Comments between the header and the last entry are cut too. Without entries both offsets are
  // equal and nothing is cut. The header's next still fits the shortened text, since only bytes
  // behind it were removed.
  const std::string rest = text.substr(0, s.header->next) + text.substr(s.lastEntry->next);
  return InsertedLines(rest, s.header->next, body);
}

}  // namespace settings
