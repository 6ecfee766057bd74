// The access code of the maintenance writes. With no configuration the default
// applies; a configured code is kept only as salted slow hashes of its three accepted
// forms (as stored, lower case, upper case) in the [AccessCode] section of zelk.conf.
#pragma once

#include "Settings.h"

#include <QString>
#include <array>
#include <string>
#include <vector>

// What the section says: the three hashes, or the problem that makes it unusable
// (its line and why). isHash tells a well-formed hash.
struct AccessSettings {
  std::array<std::string, 3> hashes;  // stored, lower, upper; all empty: none configured
  QString problem;
};
AccessSettings ParseAccessSettings(const std::string& text, bool (*isHash)(const std::string&));

class AccessCode {
 public:
  // The section's rows of the settings table.
  static const std::vector<settings::Key>& Keys();
  static QString SettingsPath();
  // Reads the settings afresh. A file that cannot be read or a section that cannot
  // be used gives a code that refuses everything, with the problem in Problem().
  static AccessCode Load();
  // Writes the hashes of code's three forms into the section, under the settings
  // file's lock. Empty on success, otherwise what went wrong; a file with the
  // section twice is refused, as the other one would still count.
  static QString Store(const QString& code);

  bool Accepts(const QString& typed) const;
  QString Problem() const { return m_problem; }

 private:
  bool m_default = true;
  std::array<std::string, 3> m_hashes;  // stored, lower, upper
  QString m_problem;
};
