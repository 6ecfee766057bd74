// The simulated gimbal with its camera on a free loopback port, for the tests that open
// the video view (GIMBAL_SIM names the simulator).
#pragma once

#include "Ser2net.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdio>

// The line a running simulator says of its true angles when asked with SIGUSR1, or
// nothing when it does not say.
inline QByteArray ReadTruthLine(QProcess& sim) {
  sim.readAllStandardOutput();
  ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);
  QByteArray got;
  for (int i = 0; i < 100 && !got.contains('\n'); ++i) {
    QTest::qWait(20);
    got += sim.readAllStandardOutput();
  }
  return got;
}
// Its camera's true angle (degrees, right and down positive); false when it does not say.
inline bool ReadTruth(QProcess& sim, double& pan, double& tilt) {
  return std::sscanf(ReadTruthLine(sim).constData(), "truth pan %lf tilt %lf", &pan, &tilt) == 2;
}

// Whether a simulator just started serves its camera within 5 s; if not, what it said
// (why it ended, or how far it came).
inline bool AwaitServing(QProcess& sim, int port) {
  QElapsedTimer t;
  t.start();
  while (!Listening(port) && t.elapsed() < 5000) QTest::qWait(20);
  if (Listening(port)) return true;
  const QByteArray said = sim.readAllStandardOutput() + sim.readAllStandardError();
  qWarning("gimbal-sim on %d, %s: %s", port, sim.state() == QProcess::Running ? "running" : "ended", said.constData());
  return false;
}

class SimWithVideo {
 public:
  // `more`: the simulator's further options (--video-auth, --video-udp-only). `yields`:
  // the simulator ten steps nicer than the test, as a camera of its own would take none
  // of the panel's cores: its encoder otherwise starves the panel's nicer threads (the
  // follow's measures) on a loaded machine.
  explicit SimWithVideo(int port, int onVideoPort = 0, const QString& codec = QStringLiteral("h264"), const QStringList& more = {},
                        bool yields = false)
      : videoPort(onVideoPort ? onVideoPort : FreePort()) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList args = QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--quiet"), QStringLiteral("--video-port"),
                                         QString::number(videoPort), QStringLiteral("--video-codec"), codec} +
                             more;
    if (yields)
      m_process.start(QStringLiteral("nice"), QStringList{QStringLiteral("-n"), QStringLiteral("10"), QStringLiteral(GIMBAL_SIM)} + args);
    else
      m_process.start(QStringLiteral(GIMBAL_SIM), args);
    if (!m_process.waitForStarted()) qFatal("gimbal-sim did not start");
    QVERIFY(AwaitServing(m_process, videoPort));
  }
  ~SimWithVideo() {
    m_process.kill();
    m_process.waitForFinished();
  }
  void Kill() {
    m_process.kill();
    m_process.waitForFinished();
  }
  QString Url() const { return QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(videoPort); }
  // Where the camera truly points (degrees, right and down positive); false when the
  // simulator does not say.
  bool Truth(double& pan, double& tilt) { return ReadTruth(m_process, pan, tilt); }
  QByteArray TruthLine() { return ReadTruthLine(m_process); }
  qint64 Pid() const { return m_process.processId(); }
  const int videoPort;

 private:
  QProcess m_process;
};
