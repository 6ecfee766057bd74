// The settings surface: one table of keys, and the one reader that checks a file
// against it. Every part that is configured brings its rows (section, key, kind,
// bounds, fallback, and why a value is refused, in both languages); a line that cannot
// be used is a problem named by its line, and what can be used applies. Plain C++.
#pragma once

#include "StateText.h"

#include <map>
#include <string>
#include <vector>

namespace settings {

enum class Kind {
  Number,  // a decimal number within [low, high]
  Switch,  // on/off, true/false, yes/no, 1/0
  Custom,  // checked by `check`
};

struct Key {
  const char* section;   // "[gamepad]"; sections are compared without regard to case
  const char* name;      // lower case; keys are compared without regard to case
  Kind kind;
  double low, high;      // Number only
  const char* fallback;  // the value when the file does not set it
  StateText refused;     // why a value is refused; %1 is the value
  // Custom only: null when the value can be used, otherwise why not (%1: `fault`, the
  // word at fault).
  const StateText* (*check)(const std::string& value, std::string& fault) = nullptr;
};

struct Problem {
  int line = 0;          // 1-based; 0 for the file as a whole
  std::string section;   // SectionKey of the section it is in; empty outside any
  StateText reason;      // %1 is the detail
  std::string detail;    // printable, bounded
  bool wholeSection = false;  // a section header: none of its lines are used
};

class Values {
 public:
  // What the file sets, checked; the key's fallback where it sets nothing usable.
  std::string Text(const std::string& section, const std::string& name) const;
  double Number(const std::string& section, const std::string& name) const;
  bool Switch(const std::string& section, const std::string& name) const;
  bool IsSet(const std::string& section, const std::string& name) const;
  const std::vector<Problem>& Problems() const { return m_problems; }

 private:
  friend Values Parse(const std::string&, const std::vector<Key>&, bool);
  friend Values Load(const std::string&, const std::vector<Key>&);
  const Key* Find(const std::string& section, const std::string& name) const;
  std::vector<Key> m_keys;
  std::map<std::string, std::string> m_set;  // "section/name" -> value
  std::vector<Problem> m_problems;
};

// Checks every line of the text against the keys. `truncated`: the text is the
// beginning of a longer file (said as a problem of the file).
Values Parse(const std::string& text, const std::vector<Key>& keys, bool truncated = false);

// Reads the file (bounded, see SettingsFile.h) and parses it; a file that cannot be
// read is a problem of the file and every key keeps its fallback.
Values Load(const std::string& path, const std::vector<Key>& keys);

// A detail for the operator's eyes: printable characters only, at most `limit` of them.
std::string Printable(const std::string& text, std::size_t limit = 40);

// Whether a value reads as a switch, and which way.
bool ReadSwitch(const std::string& value, bool& on);

}  // namespace settings
