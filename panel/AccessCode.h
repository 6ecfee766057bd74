// The access code of the maintenance writes. With no configuration the default
// applies; a configured code is kept only as salted slow hashes of its three accepted
// forms (as stored, lower case, upper case) in $XDG_CONFIG_HOME/zelk/zelk.conf.
#pragma once

#include <QString>
#include <array>
#include <string>

// What a settings file says: the three hashes, or the problem that makes it unusable
// ("line 4", or that a form is missing). isHash tells a well-formed hash.
struct AccessSettings {
  std::array<std::string, 3> hashes;  // stored, lower, upper; all empty: none configured
  QString problem;
};
AccessSettings ParseAccessSettings(const QString& text, bool (*isHash)(const std::string&));

class AccessCode {
 public:
  static QString SettingsPath();
  // Reads the settings afresh. A file that cannot be read or holds a malformed entry
  // gives a code that refuses everything, with the problem said in Problem().
  static AccessCode Load();
  // Writes the hashes of code's three forms, file mode 0600. Empty on success,
  // otherwise what went wrong.
  static QString Store(const QString& code);

  bool Accepts(const QString& typed) const;
  QString Problem() const { return m_problem; }

 private:
  bool m_default = true;
  std::array<std::string, 3> m_hashes;  // stored, lower, upper
  QString m_problem;
};
