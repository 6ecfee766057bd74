/*
 * Checks a typed code against three hashes kept in one section of a settings file, or against a
 * built-in code when that section holds none. Load reads and parses the file into an AccessCode,
 * and Accepts then answers from that loaded state alone. Store hashes a new code and rewrites the
 * section, so an object loaded earlier keeps its old hashes until Load is called again.
 */
#include "AccessCode.h"

#include "SettingsFile.h"
#include "SettingsText.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <sodium.h>

namespace {

const QString kDefaultCode = QStringLiteral("Quillon");
// The order is shared: a key's index is its slot in the parsed hashes and its form in Store.
const char* const kKeys[3] = {"stored", "lower", "upper"};
constexpr const char* kSection = "[AccessCode]";

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The rehash check returns -1 only for a string it cannot parse, so a valid hash made with other
// cost limits still passes.
bool IsHash(const std::string& value) {
  return SodiumReady() && value.rfind("$argon2id$", 0) == 0 && value.size() < crypto_pwhash_STRBYTES &&
         crypto_pwhash_str_needs_rehash(value.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

}  // namespace

QString AccessCode::SettingsPath() { return settings::Path(); }

// Parsing stops at the first bad line of the section, and any problem clears all hashes, so
// callers get three or none. Lines outside the section are skipped unchecked.
AccessSettings ParseAccessSettings(const QString& text, bool (*isHash)(const std::string&)) {
  AccessSettings settings;
  bool inSection = false;
  int found = 0;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int n = 0; n < lines.size(); ++n) {
    const QString line = lines[n].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      inSection = line == QLatin1String(kSection);
      continue;
    }
    if (!inSection) continue;
    const int eq = line.indexOf(QLatin1Char('='));
    const QString key = line.left(eq).trimmed();
    const std::string value = line.mid(eq + 1).trimmed().toStdString();
    int slot = -1;
    for (int i = 0; i < 3; ++i)
      if (key == QLatin1String(kKeys[i])) slot = i;
    // A filled slot means a repeated key, which is refused rather than overwritten.
    if (eq < 0 || slot < 0 || !isHash(value) || !settings.hashes[static_cast<std::size_t>(slot)].empty()) {
      settings.problem = QStringLiteral("line %1").arg(n + 1);
      break;
    }
    settings.hashes[static_cast<std::size_t>(slot)] = value;
    ++found;
  }
  // With stored and lower but no upper, found is 2 and the set is refused; 0 means no custom code.
  if (settings.problem.isEmpty() && found != 0 && found != 3)
    settings.problem = QStringLiteral("stored, lower and upper are all needed");
  if (!settings.problem.isEmpty()) settings.hashes = {};
  return settings;
}

AccessCode AccessCode::Load() {
  AccessCode code;
  const QString path = SettingsPath();
  if (!QFileInfo::exists(path)) return code;
  const QString broken = QStringLiteral("访问码设置无效，所有访问码都将被拒绝，请修正：%1（%2）").arg(path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    code.m_default = false;
    code.m_problem = broken.arg(file.errorString());
    return code;
  }
  const AccessSettings settings = ParseAccessSettings(QString::fromUtf8(file.readAll()), IsHash);
  code.m_hashes = settings.hashes;
  // Slot 0 can speak for all three, since a partial set has already become a problem.
  code.m_default = settings.problem.isEmpty() && settings.hashes[0].empty();
  if (!settings.problem.isEmpty()) code.m_problem = broken.arg(settings.problem);
  return code;
}

bool AccessCode::Accepts(const QString& typed) const {
  // An unreadable or invalid file refuses everything instead of falling back to the built-in code.
  if (!m_problem.isEmpty()) return false;
  if (m_default) return typed == kDefaultCode || typed == kDefaultCode.toLower() || typed == kDefaultCode.toUpper();
  if (!SodiumReady()) return false;
  const QByteArray bytes = typed.toUtf8();
  for (const std::string& hash : m_hashes)
    if (crypto_pwhash_str_verify(hash.c_str(), bytes.constData(), static_cast<unsigned long long>(bytes.size())) == 0)
      return true;
  return false;
}

QString AccessCode::Store(const QString& code) {
  if (code.isEmpty()) return QStringLiteral("an empty code is not allowed");
  if (!SodiumReady()) return QStringLiteral("libsodium could not start");
  // The other sections of the file (the gamepad's) stay as they are.
  QString before, error;
  if (!settings::Read(before, error)) return error;
  if (before.isEmpty()) before = QStringLiteral("# The access code is kept as hashes only: the code itself is kept nowhere.\n");
  // For "Ab1" these are "Ab1", "ab1" and "AB1", so typing "aB1" is refused.
  const QString forms[3] = {code, code.toLower(), code.toUpper()};
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 3; ++i) {
    const QByteArray bytes = forms[i].toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return QStringLiteral("out of memory while hashing");
    entries.emplace_back(kKeys[i], hash);
  }
  // Reached only once all three hashes exist, so a hashing failure leaves the file untouched.
  return settings::Write(QString::fromStdString(WithSection(before.toStdString(), kSection, entries)));
}
