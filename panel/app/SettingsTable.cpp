#include "SettingsTable.h"

#include "AccessCode.h"
#include "AimSettings.h"
#include "GamepadMap.h"
#include "SerialPort.h"
#include "Texts.h"
#include "VideoSettings.h"

namespace {

// How long a serial device server may take to answer, in seconds.
const std::vector<settings::Key>& NetworkKeys() {
  static const std::vector<settings::Key> keys{
      {"[network]", "connect-timeout", settings::Kind::Number, 0.5, 60, "3", texts::kBadConnectTimeout},
  };
  return keys;
}

// How long the line waits for the panel to renew a hold before it stops it, in ms.
const std::vector<settings::Key>& LineKeys() {
  static const std::vector<settings::Key> keys{
      {"[line]", "dead-man", settings::Kind::Number, 200, 5000, "500", texts::kBadDeadMan},
  };
  return keys;
}

// The files of TLS links: the site's CA, a client certificate and its key.
const StateText* AbsolutePath(const std::string& value, std::string& fault) {
  fault = value;
  // Null means accepted: /etc/ca.pem passes, certs/ca.pem and an empty value do not. The fault
  // text is set either way.
  return value.empty() || value[0] != '/' ? &texts::kBadTlsPath : nullptr;
}

const std::vector<settings::Key>& TlsKeys() {
  static const std::vector<settings::Key> keys{
      {"[tls]", "ca", settings::Kind::Custom, 0, 0, "", texts::kBadTlsPath, &AbsolutePath},
      {"[tls]", "cert", settings::Kind::Custom, 0, 0, "", texts::kBadTlsPath, &AbsolutePath},
      {"[tls]", "key", settings::Kind::Custom, 0, 0, "", texts::kBadTlsPath, &AbsolutePath},
  };
  return keys;
}

}  // namespace

zelk::serial::TlsFiles TlsFilesFrom(const settings::Values& values) {
  return {values.Text("[tls]", "ca"), values.Text("[tls]", "cert"), values.Text("[tls]", "key")};
}

int ConnectLimitMs(const settings::Values& values) {
  const double seconds = values.Number("[network]", "connect-timeout");
  // Adding 0.5 rounds to the nearest millisecond, so 2.0006 s gives 2001; zero or less falls back
  // to the port's default.
  return seconds > 0 ? static_cast<int>(seconds * 1000 + 0.5) : CSerialPort::kDefaultConnectLimitMs;
}

int DeadManMs(const settings::Values& values) {
  const double ms = values.Number("[line]", "dead-man");
  return ms > 0 ? static_cast<int>(ms + 0.5) : CSerialPort::kDefaultDeadManMs;
}

const std::vector<settings::Key>& SettingsTable() {
  static const std::vector<settings::Key> table = [] {
    std::vector<settings::Key> all;
    for (const auto* part : {&NetworkKeys(), &LineKeys(), &TlsKeys(), &GamepadKeys(), &VideoKeys(), &AimKeys(), &AccessCode::Keys()})
      all.insert(all.end(), part->begin(), part->end());
    return all;
  }();
  return table;
}
