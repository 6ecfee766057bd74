// Edits of the settings file's text (zelk.conf) that keep every other line as it was,
// so that the access-code tool and the panel can each write their own section.
// Plain C++.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

std::string Trimmed(const std::string& s);  // spaces, tabs and CR off both ends
std::string Lower(std::string s);           // ASCII

// An entry of a section: its 1-based line in the file, its key in lower case and its
// value, trimmed; a line without "=" has the whole line as its text only.
struct SettingEntry {
  int line;
  std::string key;
  std::string value;
  bool hasEquals;
  std::string text;
};
std::vector<SettingEntry> EntriesOf(const std::string& text, const std::string& section);

// key set to value in the section: the key's line replaced where it is, added at the
// end of the section otherwise, the section added at the end if it is missing.
std::string WithSetting(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value);

// The section's body replaced by the entries (the section added at the end if it is
// missing).
std::string WithSection(const std::string& text, const std::string& section,
                        const std::vector<std::pair<std::string, std::string>>& entries);
