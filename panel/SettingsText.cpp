/*
 * Reads and edits settings text line by line without touching the disk. The text is split into
 * lines, the section is located, and the edited lines are joined again. Both edits share one idea
 * of where a section ends: after its last entry, so comments and blank lines that follow stay with
 * what comes next. Section names include their brackets and must match exactly, while keys are
 * compared without regard to case.
 */
#include "SettingsText.h"

#include <algorithm>
#include <cctype>
#include <sstream>

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  // A character to keep was found above, so the search from the end finds one as well.
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char gives for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the end of the text yields no extra empty line. Joined ends every line with one,
  // so an edited text gains a final newline if it had none.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool IsSectionLine(const std::string& line) { return !line.empty() && line[0] == '['; }
bool IsEntryLine(const std::string& line) { return !line.empty() && line[0] != '#' && line[0] != ';' && !IsSectionLine(line); }

// Where the section's header is and where its last entry ends; header npos if missing.
struct SectionSpan {
  std::size_t header = std::string::npos;
  std::size_t end = 0;  // one past the last entry (or the header)
};
SectionSpan Find(const std::vector<std::string>& lines, const std::string& section) {
  SectionSpan span;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
    if (IsSectionLine(line)) {
      // The next header of whatever name ends the search, so of two sections with the same name
      // the first is used.
      if (span.header != std::string::npos) break;
      // A section without entries ends right after its header, which gives insertions a valid
      // place.
      if (line == section) span.header = i, span.end = i + 1;
    } else if (span.header != std::string::npos && IsEntryLine(line)) {
      span.end = i + 1;
    }
  }
  return span;
}

std::vector<std::string>& Appended(std::vector<std::string>& lines, const std::string& section) {
  // One blank line sets the new section apart, unless the text is empty or already ends in one.
  if (!lines.empty() && !Trimmed(lines.back()).empty()) lines.emplace_back();
  lines.push_back(section);
  return lines;
}

std::string Entry(const std::string& key, const std::string& value) { return key + " = " + value; }

}  // namespace

std::vector<SettingEntry> EntriesOf(const std::string& text, const std::string& section) {
  std::vector<SettingEntry> entries;
  const std::vector<std::string> lines = Lines(text);
  bool in = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
    // A header that appears again switches reading back on, so entries of repeated sections are
    // all returned.
    if (IsSectionLine(line)) in = line == section;
    if (!in || !IsEntryLine(line)) continue;
    const auto eq = line.find('=');
    // The line is kept with its number, so that a caller can point at it.
    if (eq == std::string::npos)
      entries.push_back({static_cast<int>(i) + 1, {}, {}, false, line});
    else
      entries.push_back({static_cast<int>(i) + 1, Lower(Trimmed(line.substr(0, eq))), Trimmed(line.substr(eq + 1)), true, line});
  }
  return entries;
}

std::string WithSetting(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value) {
  std::vector<std::string> lines = Lines(text);
  const SectionSpan span = Find(lines, section);
  if (span.header == std::string::npos) {
    Appended(lines, section).push_back(Entry(key, value));
    return Joined(lines);
  }
  for (std::size_t i = span.header + 1; i < span.end; ++i) {
    const std::string line = Trimmed(lines[i]);
    const auto eq = line.find('=');
    // The first line with this key is replaced, whatever its case, and takes the spelling of the
    // key passed in.
    if (IsEntryLine(line) && eq != std::string::npos && Lower(Trimmed(line.substr(0, eq))) == Lower(key)) {
      lines[i] = Entry(key, value);
      return Joined(lines);
    }
  }
  // With the header at index 0, entries at 1 and 2 and a blank line at 3, end is 3: the new entry
  // goes above the blank line.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(span.end), Entry(key, value));
  return Joined(lines);
}

std::string WithSection(const std::string& text, const std::string& section,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> lines = Lines(text);
  SectionSpan span = Find(lines, section);
  std::vector<std::string> body;
  for (const auto& [key, value] : entries) body.push_back(Entry(key, value));
  if (span.header == std::string::npos) {
    Appended(lines, section).insert(lines.end(), body.begin(), body.end());
    return Joined(lines);
  }
  // Comments between the header and the last entry go with the old body; those after the last
  // entry stay. With no entries the range is empty and nothing is erased.
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(span.header + 1), lines.begin() + static_cast<std::ptrdiff_t>(span.end));
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(span.header + 1), body.begin(), body.end());
  return Joined(lines);
}
