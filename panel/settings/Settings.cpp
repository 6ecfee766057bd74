/*
 * Turns the text of the settings file into checked values. Parse walks the lines once, remembering
 * the section it is in, and either stores an entry or records a problem and goes on, so one bad
 * line does not cost the others. The getters of Values look among the stored entries first and
 * then at the key's default, so a refused entry reads as if it were not there. Load reads the
 * file, hands it to Parse, and falls back to the defaults when the read fails.
 */
#include "Settings.h"

#include "SettingsFile.h"
#include "SettingsText.h"
#include "Texts.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace settings {

// The limit counts characters, not bytes. With a limit of 3, abcd becomes abc and the ellipsis,
// while abc ends the loop first and stays whole.
std::string Printable(const std::string& text, std::size_t limit) {
  std::string out;
  std::size_t shown = 0, i = 0;
  while (i < text.size()) {
    if (shown == limit) return out + "…";
    const auto c = static_cast<unsigned char>(text[i]);
    // Whole UTF-8 sequences pass; control bytes and broken sequences become "?".
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool good = n > 0 && i + n <= text.size() && (n > 1 || (c >= 0x20 && c != 0x7F));
    for (std::size_t k = 1; good && k < n; ++k) good = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    out += good ? text.substr(i, n) : "?";
    // After a broken sequence only one byte is passed over, so a good character behind it is kept:
    // the bytes E4 41 give ?A.
    i += good ? n : 1;
    ++shown;
  }
  return out;
}

// Leaves `on` untouched when the word is none of these; Values::Switch relies on that to answer
// false.
bool ReadSwitch(const std::string& value, bool& on) {
  const std::string v = Lower(value);
  if (v == "on" || v == "true" || v == "yes" || v == "1") return on = true, true;
  if (v == "off" || v == "false" || v == "no" || v == "0") return on = false, true;
  return false;
}

namespace {

std::string Slot(const std::string& section, const std::string& name) { return SectionKey(section) + "/" + Lower(name); }

// The whole value must be used up: 12 passes, 12px does not. Empty text is refused first, because
// strtod would stop at its closing zero and look successful. The infinities and NaN that strtod
// can read are refused too.
bool ReadNumber(const std::string& value, double& out) {
  if (value.empty()) return false;
  char* end = nullptr;
  out = std::strtod(value.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

// Null when the value can be used, otherwise why not; `fault` is what to name.
const StateText* Refusal(const Key& key, const std::string& value, std::string& fault) {
  // The whole value is named unless a custom check puts something else in its place.
  fault = value;
  switch (key.kind) {
    case Kind::Number: {
      double v = 0;
      return ReadNumber(value, v) && v >= key.low && v <= key.high ? nullptr : &key.refused;
    }
    case Kind::Switch: {
      bool on = false;
      return ReadSwitch(value, on) ? nullptr : &key.refused;
    }
    case Kind::Custom:
      // A custom key without a check refuses every value.
      return key.check ? key.check(value, fault) : &key.refused;
  }
  return &key.refused;
}

}  // namespace

// The table's own name is not folded, so a key has to be listed in lower case to be found.
const Key* Values::Find(const std::string& section, const std::string& name) const {
  for (const Key& k : m_keys)
    if (SectionKey(k.section) == SectionKey(section) && k.name == Lower(name)) return &k;
  return nullptr;
}

std::string Values::Text(const std::string& section, const std::string& name) const {
  const auto it = m_set.find(Slot(section, name));
  if (it != m_set.end()) return it->second;
  const Key* k = Find(section, name);
  return k && k->fallback ? k->fallback : "";
}

// Text that is no number, such as that of an unknown setting, reads as 0.
double Values::Number(const std::string& section, const std::string& name) const {
  double v = 0;
  return ReadNumber(Text(section, name), v) ? v : 0;
}

bool Values::Switch(const std::string& section, const std::string& name) const {
  bool on = false;
  ReadSwitch(Text(section, name), on);
  return on;
}

bool Values::IsSet(const std::string& section, const std::string& name) const { return m_set.count(Slot(section, name)) > 0; }

Values Parse(const std::string& text, const std::vector<Key>& keys, bool truncated) {
  Values v;
  v.m_keys = keys;
  std::set<std::string> sections;
  for (const Key& k : keys) sections.insert(SectionKey(k.section));
  // The problem is noted, but the entries that were read before the cut are still parsed and used.
  if (truncated) v.m_problems.push_back({0, {}, texts::kSettingsTooLarge, std::to_string(kMaxFileBytes / 1024)});

  std::string section;     // the section the lines are in, "" before any
  bool known = false;
  for (const Line& l : SplitLines(text)) {
    const std::string t = Trimmed(std::string_view(text).substr(l.begin, l.end - l.begin));
    switch (KindOf(t)) {
      case LineKind::Blank:
      case LineKind::Comment:
        continue;
      case LineKind::Section:
        section = SectionKey(t);
        known = sections.count(section) > 0;
        // The last field marks the whole section, which makes ProblemText choose its wording for
        // sections.
        if (!known) v.m_problems.push_back({l.number, section, texts::kSettingsUnknownSection, Printable(t), true});
        continue;
      case LineKind::Entry:
        break;
    }
    if (!known) {
      // Lines outside any section are the file's own; those of an unknown section
      // were named with its header.
      if (section.empty()) v.m_problems.push_back({l.number, section, texts::kSettingsUnknownSetting, Printable(t)});
      continue;
    }
    // Only the first equals sign divides the line, so name = a=b has the value a=b.
    const auto eq = t.find('=');
    if (eq == std::string::npos) {
      v.m_problems.push_back({l.number, section, texts::kSettingsNoEquals, Printable(t)});
      continue;
    }
    const std::string name = Lower(Trimmed(t.substr(0, eq)));
    const std::string value = Trimmed(t.substr(eq + 1));
    const Key* key = v.Find(section, name);
    if (!key) {
      v.m_problems.push_back({l.number, section, texts::kSettingsUnknownSetting, Printable(name)});
      continue;
    }
    const std::string slot = Slot(section, name);
    // The first usable entry wins. A refused one was never stored, so a later good line for the
    // same name still counts and is not called a repeat.
    if (v.m_set.count(slot)) {
      v.m_problems.push_back({l.number, section, texts::kSettingsRepeated, Printable(name)});
      continue;
    }
    std::string fault;
    if (const StateText* why = Refusal(*key, value, fault)) {
      v.m_problems.push_back({l.number, section, *why, Printable(fault)});
      continue;
    }
    v.m_set[slot] = value;
  }
  return v;
}

Values Load(const std::string& path, const std::vector<Key>& keys) {
  const FileText f = ReadFile(path);
  Values v = Parse(f.bytes, keys, f.truncated);
  if (!f.ok) {
    // Parsing empty text drops whatever came with the failed read: the keys are kept for their
    // defaults, and the read error is what gets reported.
    Values unread = Parse({}, keys);
    unread.m_problems.push_back({0, {}, texts::kSettingsUnreadable, Printable(f.error, 120)});
    return unread;
  }
  return v;
}

}  // namespace settings
