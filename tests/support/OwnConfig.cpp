// Every test process has a config folder of its own, made as it starts and removed as it
// ends: nothing a test does (the simulator's COM links and their locks, zelk.conf, the
// ports a Pty links) reaches the operator's folder, and two suites that run at once never
// meet in one (a second simulator for the same COM number there refuses to start).
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace {

struct OwnConfig {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/zelk-test-XXXXXX")};
  OwnConfig() {
    if (dir.isValid()) qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  }
};

const OwnConfig g_ownConfig;

}  // namespace
