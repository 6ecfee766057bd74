/*
 * Reads, checks and replaces the access code's hashes in the settings file. Load turns the file
 * into three hashes, a problem, or neither, and Accepts decides from that state: a problem refuses
 * every code, no hashes leave the default in force, and otherwise one matching hash is enough.
 * Store goes the other way: it hashes the three forms and hands them to the settings file's update
 * as one section.
 */
#include "AccessCode.h"

#include "ConfigFolder.h"
#include "ProblemText.h"
#include "SettingsFile.h"
#include "SettingsText.h"

#include <sodium.h>

namespace {

// Kept as a setting with this default (the code the gimbal's maintenance has always
// had); zelk-access-code replaces it.
const QString kDefaultCode = QStringLiteral("Quillon");
// The index of a form is also its place in AccessSettings::hashes, so reading and writing both
// hang on this order.
const char* const kForms[3] = {"stored", "lower", "upper"};
constexpr const char* kSection = "[AccessCode]";

// Starts libsodium once, at the first need. sodium_init gives 1 when it is already running, so
// only a negative result is a failure.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// libsodium only reads the string's parameters here and hashes nothing. It gives -1 when it cannot
// read them; 1, a hash made with other limits, still passes.
bool IsHash(const std::string& value) {
  return SodiumReady() && value.size() < crypto_pwhash_STRBYTES &&
         crypto_pwhash_str_needs_rehash(value.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

// The value is never shown: it may be the code itself, typed in by hand.
constexpr StateText kNotAHash{"值不是 Argon2id 哈希值", "the value is not an Argon2id hash"};

// Tests prefix and length only; the full test is the isHash given to ParseAccessSettings. Refusal
// has already put the value into fault, so clearing it keeps the value out of the problem's
// detail.
const StateText* LooksLikeHash(const std::string& value, std::string& fault) {
  fault.clear();
  return value.rfind("$argon2id$", 0) == 0 && value.size() < 256 ? nullptr : &kNotAHash;
}

QString LineProblem(int line, const QString& why) { return QStringLiteral("第 %1 行：%2").arg(line).arg(why); }

}  // namespace

const std::vector<settings::Key>& AccessCode::Keys() {
  static const std::vector<settings::Key> keys = [] {
    std::vector<settings::Key> k;
    for (const char* form : kForms)
      k.push_back({kSection, form, settings::Kind::Custom, 0, 0, "", kNotAHash, &LooksLikeHash});
    return k;
  }();
  return keys;
}

QString AccessCode::SettingsPath() { return QString::fromStdString(settings::FilePath()); }

AccessSettings ParseAccessSettings(const std::string& text, bool (*isHash)(const std::string&)) {
  AccessSettings s;
  // Parse gets this section's keys alone, so the file's other sections come back as unknown ones;
  // the loop below passes over those.
  const settings::Values v = settings::Parse(text, AccessCode::Keys());
  const std::string section = settings::SectionKey(kSection);
  for (const settings::Problem& p : v.Problems()) {
    if (p.section != section) continue;  // other sections are not the access code's to judge
    s.problem = LineProblem(p.line, settings::ReasonText(p, false));
    return s;
  }
  // Parse reads on through a second header of the same name, so stored in one section and lower
  // and upper in another would otherwise pass as a full set.
  if (settings::SectionCount(text, kSection) > 1) {
    s.problem = QStringLiteral("%1 出现了不止一次").arg(QLatin1String(kSection));
    return s;
  }
  int found = 0;
  for (int i = 0; i < 3; ++i) {
    if (!v.IsSet(kSection, kForms[i])) continue;
    const std::string hash = v.Text(kSection, kForms[i]);
    if (!isHash(hash)) {
      s.problem = QStringLiteral("%1：%2").arg(QLatin1String(kForms[i]), kNotAHash.In(false));
      s.hashes = {};
      return s;
    }
    s.hashes[static_cast<std::size_t>(i)] = hash;
    ++found;
  }
  // None set is no problem. One or two, say stored and lower without upper, are refused and the
  // hashes already taken are dropped, so a caller gets three or none.
  if (found != 0 && found != 3) {
    s.problem = QStringLiteral("stored、lower 和 upper 三项缺一不可");
    s.hashes = {};
  }
  return s;
}

AccessCode AccessCode::Load() {
  AccessCode code;
  // The path fills %1 here, which leaves %2 for the problem once it is known.
  const QString broken = QStringLiteral("访问码设置无效，所有访问码都将被拒绝，请修正：%1（%2）").arg(SettingsPath());
  const settings::FileText file = settings::ReadFile(settings::FilePath());
  QString problem;
  if (!file.ok) {
    // A cut file may have lost the section, and must not be taken for one that has none
    // configured.
    problem = QString::fromLocal8Bit(file.error.c_str());
  } else if (file.truncated) {
    problem = QStringLiteral("文件过大");
  } else {
    const AccessSettings s = ParseAccessSettings(file.bytes, IsHash);
    code.m_hashes = s.hashes;
    problem = s.problem;
  }
  // The first hash speaks for all three, as ParseAccessSettings gives a full set or an empty one.
  code.m_default = problem.isEmpty() && code.m_hashes[0].empty();
  if (!problem.isEmpty()) code.m_problem = broken.arg(problem);
  return code;
}

bool AccessCode::Accepts(const QString& typed) const {
  if (!m_problem.isEmpty()) return false;
  if (m_default) return typed == kDefaultCode || typed == kDefaultCode.toLower() || typed == kDefaultCode.toUpper();
  if (!SodiumReady()) return false;
  const QByteArray bytes = typed.toUtf8();
  // The typed text is compared as it is: for a code stored as Abc, the forms Abc, abc and ABC
  // match and aBC does not. A wrong code costs three slow hashings.
  for (const std::string& hash : m_hashes)
    if (crypto_pwhash_str_verify(hash.c_str(), bytes.constData(), static_cast<unsigned long long>(bytes.size())) == 0)
      return true;
  return false;
}

QString AccessCode::Store(const QString& code) {
  if (code.isEmpty()) return QStringLiteral("an empty code is not allowed");
  if (!SodiumReady()) return QStringLiteral("libsodium could not start");
  // Hashing takes most of a second: it is done before the file is locked and read, so
  // that what another writer changes meanwhile is kept.
  const QString forms[3] = {code, code.toLower(), code.toUpper()};
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 3; ++i) {
    const QByteArray bytes = forms[i].toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    // Each call draws a new salt, so a code such as 1234, whose three forms are the same, still
    // gives three different strings.
    if (crypto_pwhash_str(hash, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return QStringLiteral("out of memory while hashing");
    entries.emplace_back(kForms[i], hash);
  }
  const std::string path = settings::FilePath();
  const std::string error = settings::Update(path, [&](const std::string& before) {
    settings::EditResult r;
    const std::string text =
        before.empty() ? "# The access code is kept as hashes only: the code itself is kept nowhere.\n" : before;
    r.bytes = settings::WithSection(text, kSection, entries);
    if (!r.bytes)
      r.refusal = path + " has more than one " + kSection +
                  " section; remove all but one, then set the code again (nothing was changed)";
    return r;
  });
  return QString::fromLocal8Bit(error.c_str());
}
