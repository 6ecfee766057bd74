#include "VideoSettings.h"

#include "Texts.h"
#include "VideoAddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// zelk.conf is no place for a password, and the box that says so never shows it.
const StateText* Source(const std::string& value, std::string& fault) {
  fault = video::WithoutPassword(value);
  const auto address = video::ParseVideoAddress(value);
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
  return value == "0" || value == "50" || value == "200" ? nullptr : &texts::kBadVideoJitter;
}

}  // namespace

const std::vector<settings::Key>& VideoKeys() {
  static const std::vector<settings::Key> keys{
      {"[video]", "source", settings::Kind::Custom, 0, 0, "", texts::kBadVideoSource, &Source},
      {"[video]", "transport", settings::Kind::Custom, 0, 0, "auto", texts::kBadVideoTransport, &Transport},
      {"[video]", "jitter", settings::Kind::Custom, 0, 0, "0", texts::kBadVideoJitter, &Jitter},
      {"[video]", "sandbox", settings::Kind::Custom, 0, 0, "auto", texts::kBadVideoSandbox, &Sandbox},
  };
  return keys;
}

QString VideoSourceFrom(const settings::Values& values) { return QString::fromStdString(values.Text("[video]", "source")); }

VideoSource::Options VideoOptionsFrom(const settings::Values& values) {
  VideoSource::Options o;
  o.tcp = values.Text("[video]", "transport") == "tcp";
  o.jitterMs = std::stoi("0" + values.Text("[video]", "jitter"));
  o.ca = QString::fromStdString(values.Text("[tls]", "ca"));
  const std::string sandbox = values.Text("[video]", "sandbox");
  o.sandbox = sandbox == "off" ? VideoSource::Options::Sandbox::Off
              : sandbox == "required" ? VideoSource::Options::Sandbox::Required
                                      : VideoSource::Options::Sandbox::Auto;
  return o;
}

QString VideoHelperPath() {
  const QString here = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  const QString beside = here + QStringLiteral("zelk-video");
  if (QFileInfo(beside).isExecutable()) return beside;
  return QDir::cleanPath(here + QStringLiteral(ZELK_HELPER_DIR_FROM_BIN "/zelk-video"));
}
