/*
 * Turns the text of the settings into what the video view runs on. Each key in the table that
 * takes free text carries a check, which returns null to accept a value or the message to show,
 * and fills in the text to show with it. The readers below then build the source, the options and
 * the hints switch from the stored values. The record limit goes through one parser both when
 * checked and when read, so the two agree on what a size is.
 */
#include "VideoSettings.h"

#include "Texts.h"
#include "VideoAddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cctype>
#include <string>

namespace {

// zelk.conf is no place for a password, and the box that says so never shows it.
const StateText* Source(const std::string& value, std::string& fault) {
  fault = video::WithoutPassword(value);
  const auto address = video::ParseVideoAddress(value);
  // Asked before the null test below, so an address that parses but holds a password gets its own
  // message.
  if (address && !address->password.empty()) return &texts::kVideoPasswordInSettings;
  return address ? nullptr : &texts::kBadVideoSource;
}

const StateText* Transport(const std::string& value, std::string& fault) {
  fault = value;
  return value == "auto" || value == "tcp" ? nullptr : &texts::kBadVideoTransport;
}

const StateText* Sandbox(const std::string& value, std::string& fault) {
  fault = value;
  return value == "auto" || value == "required" || value == "off" ? nullptr : &texts::kBadVideoSandbox;
}

const StateText* Jitter(const std::string& value, std::string& fault) {
  fault = value;
  // Compared as text: "050" is refused though it is the number 50.
  return value == "0" || value == "50" || value == "200" ? nullptr : &texts::kBadVideoJitter;
}

// An absolute folder; empty: the desktop's videos folder.
const StateText* RecordDir(const std::string& value, std::string& fault) {
  fault = value;
  return value.empty() || value.front() == '/' ? nullptr : &texts::kBadVideoRecordDir;
}

const StateText* RecordLimit(const std::string& value, std::string& fault) {
  fault = value;
  const quint64 bytes = RecordLimitBytes(value);
  // Zero is the parser's refusal and is also below a segment, so it has to be tested first.
  if (bytes == 0) return &texts::kBadVideoRecordLimit;
  // Below one segment, each finished segment would go as soon as the next began.
  return bytes < VideoSource::kSegmentBytes ? &texts::kVideoRecordLimitBelowSegment : nullptr;
}

}  // namespace

quint64 RecordLimitBytes(const std::string& value) {
  std::size_t used = 0;
  unsigned long long amount = 0;
  try {
    // Throws on empty text, no leading digits or overflow, all of which end as 0; `used` is where
    // the number stopped.
    amount = std::stoull(value, &used);
  } catch (...) {
    return 0;
  }
  std::string unit = value.substr(used);
  // "20 gb" leaves " gb", which becomes "GB"; a trailing space stays and is refused.
  unit.erase(0, unit.find_first_not_of(' '));
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // stoull takes a sign and wraps "-5" to a huge number. The cap keeps the shifts below within 64
  // bits.
  if (amount == 0 || amount > 1000000 || value.front() == '-' || value.front() == '+') return 0;
  if (unit == "MB") return amount << 20;
  // 20 GB gives 20 << 30 = 21474836480 bytes.
  if (unit == "GB") return amount << 30;
  return 0;
}

const std::vector<settings::Key>& VideoKeys() {
  // Built at the first call; later calls return the same list.
  static const std::vector<settings::Key> keys{
      {"[video]", "source", settings::Kind::Custom, 0, 0, "", texts::kBadVideoSource, &Source},
      {"[video]", "transport", settings::Kind::Custom, 0, 0, "auto", texts::kBadVideoTransport, &Transport},
      {"[video]", "jitter", settings::Kind::Custom, 0, 0, "0", texts::kBadVideoJitter, &Jitter},
      {"[video]", "sandbox", settings::Kind::Custom, 0, 0, "auto", texts::kBadVideoSandbox, &Sandbox},
      {"[video]", "record-dir", settings::Kind::Custom, 0, 0, "", texts::kBadVideoRecordDir, &RecordDir},
      {"[video]", "record-limit", settings::Kind::Custom, 0, 0, "20 GB", texts::kBadVideoRecordLimit, &RecordLimit},
      {"[video]", "hints", settings::Kind::Switch, 0, 0, "on", texts::kVideoBadHints},
  };
  return keys;
}

QString VideoSourceFrom(const settings::Values& values) { return QString::fromStdString(values.Text("[video]", "source")); }

VideoSource::Options VideoOptionsFrom(const settings::Values& values) {
  VideoSource::Options o;
  o.tcp = values.Text("[video]", "transport") == "tcp";
  // The leading "0" keeps stoi from throwing on empty text; "050" is still read as decimal 50.
  o.jitterMs = std::stoi("0" + values.Text("[video]", "jitter"));
  o.ca = QString::fromStdString(values.Text("[tls]", "ca"));
  const std::string sandbox = values.Text("[video]", "sandbox");
  o.sandbox = sandbox == "off" ? VideoSource::Options::Sandbox::Off
              : sandbox == "required" ? VideoSource::Options::Sandbox::Required
                                      : VideoSource::Options::Sandbox::Auto;
  o.recordDir = QString::fromStdString(values.Text("[video]", "record-dir"));
  if (o.recordDir.isEmpty()) o.recordDir = DefaultRecordDir();
  o.recordLimitBytes = RecordLimitBytes(values.Text("[video]", "record-limit"));
  return o;
}

// Unset counts as on.
bool VideoHintsFrom(const settings::Values& values) { return !values.IsSet("[video]", "hints") || values.Switch("[video]", "hints"); }

QString DefaultRecordDir() {
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return (videos.isEmpty() ? QDir::homePath() : videos) + QStringLiteral("/ZELK");
}

QString VideoHelperPath() {
  const QString here = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  const QString beside = here + QStringLiteral("zelk-video");
  if (QFileInfo(beside).isExecutable()) return beside;
  // Returned without a check that it exists, so a missing helper shows only when it is started.
  return QDir::cleanPath(here + QStringLiteral(ZELK_HELPER_DIR_FROM_BIN "/zelk-video"));
}
