// The text of zelk.conf, line by line, and the edits its writers make: each changes
// only its own lines, byte for byte, and leaves every other byte as it was (line
// ends, comments, bytes that are not UTF-8). Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

std::string Trimmed(std::string_view s);  // spaces, tabs and CR off both ends
std::string Lower(std::string s);         // ASCII

struct Line {
  std::size_t begin = 0;  // first byte
  std::size_t end = 0;    // one past the last byte before the line end
  std::size_t next = 0;   // where the next line begins
  int number = 0;         // 1-based
};
std::vector<Line> SplitLines(std::string_view text);

enum class LineKind { Blank, Comment, Section, Entry };
// `trimmed`: a line with spaces off both ends.
LineKind KindOf(std::string_view trimmed);
// A section header's name as compared: "[Gamepad]" and "[gamepad]" are one section.
std::string SectionKey(std::string_view header);

// key set to value in the section: the key's line replaced where it is, else added
// behind the section's last entry, else the section added at the end of the file.
std::string WithSetting(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value);

// The section's entries (and what lies between them) replaced by these, or the
// section added at the end. Nothing when the section is there more than once: which
// one would count is not for a writer to guess.
std::optional<std::string> WithSection(const std::string& text, const std::string& section,
                                       const std::vector<std::pair<std::string, std::string>>& entries);

// How many times the section's header is in the text.
int SectionCount(const std::string& text, const std::string& section);

}  // namespace settings
