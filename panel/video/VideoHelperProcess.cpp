// The helper process: started with its descriptors, words and environment, let go (asked
// to end, then killed), and its probe that asks a camera before a login is believed.
#include "VideoSource.h"

#include "HelperLines.h"
#include "ChildSide.h"
#include "FrameShare.h"
#include "Texts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <mutex>
#include <csignal>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using video::Bytes;
using video::LineOf;

// Killed at once (a helper that hangs in a decoder is not asked twice) and awaited by
// Qt's own watch on children: a running QProcess destroyed waits for its child, on this
// thread, up to 30 s for one stuck in a driver. It outlives this source, under the
// application, until it has ended. `orderly`: one that has recorded is asked to end,
// so that its last segment gets its index, and killed kFinishMs later.
void VideoSource::LetHelperGo(bool orderly) {
  QProcess* helper = std::exchange(m_helper, nullptr);
  if (!helper) return;
  helper->disconnect(this);
  // A snapshot it was making will not come: said so on the next turn, not at its bound.
  if (m_snapshotTimer.isActive()) m_snapshotTimer.start(0);
  m_recordedBefore = m_recording.bytes;
  m_droppedBefore = m_recording.dropped;
  if (m_recording.on) {
    m_recording.on = false;
    emit recordingChanged();
  }
  const bool recorded = std::exchange(m_helperRecorded, false);
  m_files->End();
  // Its last segment is finished (or finishing, through a descriptor it holds): sealed
  // with the rest.
  if (recorded && !m_options.recordDir.isEmpty()) TrimRecordings(m_options.recordDir, m_options.recordLimitBytes, QString());
  if (helper->state() == QProcess::NotRunning) {
    helper->deleteLater();
    return;
  }
  if (QCoreApplication* app = QCoreApplication::instance()) helper->setParent(app);
  connect(helper, &QProcess::finished, helper, &QObject::deleteLater);
  connect(helper, &QProcess::errorOccurred, helper, [helper](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) helper->deleteLater();
  });
  if (!orderly || !recorded) return helper->kill();
  helper->write(LineOf(video::words::kEnd));
  helper->closeWriteChannel();
  QTimer::singleShot(kFinishMs, helper, [helper] { helper->kill(); });
  auto& ending = EndingHelpers();  // those gone are forgotten: a shift's reconnects do not pile up
  ending.erase(std::remove_if(ending.begin(), ending.end(), [](const auto& e) { return !e.first; }), ending.end());
  ending.push_back({helper, zelk::NowUs() + qint64(kFinishMs) * 1000});
}

std::vector<std::pair<QPointer<QProcess>, qint64>>& VideoSource::EndingHelpers() {
  static std::vector<std::pair<QPointer<QProcess>, qint64>> ending;
  return ending;
}

// At the program's end, when no event loop runs their timers.
void VideoSource::AwaitEndingHelpers() {
  for (auto& [helper, untilUs] : std::exchange(EndingHelpers(), {})) {
    if (!helper || helper->state() == QProcess::NotRunning) continue;
    const qint64 leftMs = std::max<qint64>(0, (untilUs - zelk::NowUs()) / 1000);
    if (!helper->waitForFinished(static_cast<int>(leftMs))) {
      helper->kill();
      helper->waitForFinished(1000);
    }
  }
}

QString VideoSource::SandboxLacksText(const QString& missing, bool english) {
  const QString first = missing.section(QLatin1Char(' '), 0, 0);
  const StateText& could = first == QLatin1String("landlock")         ? texts::kVideoCouldFiles
                           : first == QLatin1String("landlock-net")   ? texts::kVideoCouldConnect
                           : first == QLatin1String("landlock-scope") ? texts::kVideoCouldSignal
                           : first == QLatin1String("namespaces")     ? texts::kVideoCouldSee
                           : first == QLatin1String("seccomp")        ? texts::kVideoCouldRun
                           : first == QLatin1String("capabilities")   ? texts::kVideoCouldRoot
                           : first == QLatin1String("limits")         ? texts::kVideoCouldExhaust
                                                                      : texts::kVideoCouldGain;
  return texts::kVideoSandboxLacks.In(english).arg(missing, could.In(english));
}

QProcessEnvironment VideoSource::HelperEnvironment() {
  // Libraries and plugins found where the panel found them, the language of its words,
  // sanitizers' settings, and the program's own (ZELK_) switches.
  static const char* const kNames[] = {"HOME", "LANG", "LANGUAGE", "TZ", "TMPDIR", "LD_LIBRARY_PATH", "SSL_CERT_FILE", "SSL_CERT_DIR",
                                       "LIBVA_DRIVER_NAME", "LIBVA_DRIVERS_PATH", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                       "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};
  static const char* const kPrefixes[] = {"LC_", "GST_", "G_", "GIO_", "ORC_", "ASAN_", "TSAN_", "UBSAN_", "LSAN_", "ZELK_"};
  const QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
  QProcessEnvironment kept;
  for (const QString& name : all.keys()) {
    bool keep = false;
    for (const char* n : kNames) keep = keep || name == QLatin1String(n);
    for (const char* prefix : kPrefixes) keep = keep || name.startsWith(QLatin1String(prefix));
    if (keep) kept.insert(name, all.value(name));
  }
  return kept;
}

void VideoSource::Launch() {
  EndProbe();
  m_reconnectAtMs = 0;
  m_pending.clear();
  m_frames.ClearSlots();
  Repair();
  m_helper = new QProcess(this);
  m_helperSinceUtc = QDateTime::currentDateTimeUtc();
  m_helper->setStandardErrorFile(QProcess::nullDevice());
  m_helper->setProcessEnvironment(HelperEnvironment());
  const int fd = m_frames.MemoryFd();
  const int snapshots = m_snapshotMemfd;
  int frames[2] = {-1, -1};
  if (::pipe2(frames, O_CLOEXEC) != 0) {
    Lost(State::Reconnecting, QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  ::fcntl(frames[0], F_SETFL, O_NONBLOCK);
  const int framesOut = frames[1];
  const int spares = m_options.recordDir.isEmpty() ? -1 : m_files->Begin(m_options.recordDir);
  m_segmentStarts.clear();
  // The shared memory is the helper's descriptor 3, the frame pipe its 4, the snapshot
  // memory its 5, the socket its recordings' files come on its 6 (dup2 leaves
  // close-on-exec off). Decoding yields to the panel: a stop frame never waits for a
  // picture.
  m_helper->setChildProcessModifier([fd, framesOut, snapshots, spares] {
    video::ChildDup(fd, 3);
    video::ChildDup(framesOut, 4);
    video::ChildDup(snapshots, 5);
    if (spares >= 0) video::ChildDup(spares, 6);
    video::ChildYields();  // a helper at the panel's own priority still works
  });
  connect(m_helper, &QProcess::readyReadStandardOutput, this, [this] { OnOutput(); });
  connect(m_helper, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    // A call its sandbox refuses ends the helper with SIGSYS.
    if (status == QProcess::CrashExit && code == SIGSYS) {
      m_endedBySandbox = true;
      ++m_sandboxEndings;
    }
    if (m_running) Lost(m_review ? State::Failed : State::Reconnecting, m_error);
  });
  connect(m_helper, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart && m_running) Lost(State::Failed, m_helper ? m_helper->errorString() : QString());
  });
  QStringList arguments = m_review ? QStringList{QStringLiteral("--review"), m_reviewFile} : QStringList{QString::fromStdString(m_address.text)};
  arguments << SourceArguments();
  if (!m_review) arguments << QStringLiteral("--jitter") << QString::number(m_options.jitterMs);
  if (spares >= 0)
    arguments << QStringLiteral("--record") << QStringLiteral("--record-segment") << QString::number(m_options.recordSegmentS)
              << QStringLiteral("--record-segment-bytes") << QString::number(m_options.recordSegmentBytes);
  m_sandboxMissing.clear();
  m_sandboxOff = false;
  m_toldFit = m_frames.ShownSize();
  if (m_toldFit.width() >= 16 && m_toldFit.height() >= 16)
    arguments << QStringLiteral("--fit") << QStringLiteral("%1x%2").arg(m_toldFit.width()).arg(m_toldFit.height());
  m_error.clear();
  m_sinceStart.start();
  m_sinceFrame.invalidate();
  SetState(State::Connecting);
  m_helper->start(m_helperPath, arguments);
  ::close(framesOut);  // the helper's alone: its end is the pipe's end
  if (spares >= 0) ::close(spares);
  m_frames.HandPipe(frames[0]);
  HandCredentials(*m_helper);
  if (m_recording.wanted) {
    m_files->Offer(kFilesAhead);
    m_helper->write(LineOf(video::words::kRecordStart));
  }
}

// How a helper reaches the source and within which walls: the same for the one that
// decodes and the probe.
QStringList VideoSource::SourceArguments() const {
  QStringList arguments;
  if (m_options.tcp) arguments << QStringLiteral("--tcp");
  if (m_credentials.Given()) arguments << QStringLiteral("--auth");
  if (m_address.tls && !m_options.ca.isEmpty()) arguments << QStringLiteral("--ca") << m_options.ca;
  arguments << QStringLiteral("--sandbox") << SandboxWord(m_options.sandbox);
  return arguments;
}

QString VideoSource::SandboxWord(Options::Sandbox sandbox) {
  using Sandbox = Options::Sandbox;
  return sandbox == Sandbox::Off ? QStringLiteral("off") : sandbox == Sandbox::Required ? QStringLiteral("required") : QStringLiteral("auto");
}

// Buffered by QProcess until the helper runs; the helper reads it before anything else.
void VideoSource::HandCredentials(QProcess& helper) const {
  if (m_credentials.Given())
    helper.write(Bytes(video::words::kAuth) + m_credentials.user.toUtf8().toHex() + ' ' + m_credentials.password.toUtf8().toHex() + '\n');
}

void VideoSource::ProbeSaid() {
  if (!m_probe) return;
  // A few short lines at most: what more it says is not read.
  m_probeSaid += m_probe->read(qMax<qint64>(0, 4096 - m_probeSaid.size()));
  for (int newline; (newline = m_probeSaid.indexOf('\n')) >= 0;) {
    const QByteArray line = m_probeSaid.left(newline);
    m_probeSaid.remove(0, newline + 1);
    const std::string_view said(line.constData(), static_cast<std::size_t>(line.size()));
    if (said == video::words::kProbeOk || video::ReadNotice(said).kind == video::Notice::Kind::Fault)
      return ProbeAnswered(QString::fromLatin1(line));
  }
  if (m_probeSaid.size() >= 4096) ProbeAnswered(QString());
}

// `answer`: its line, or empty for none within kConnectMs (or the probe gone).
void VideoSource::ProbeAnswered(const QString& answer) {
  if (!m_probe) return;
  EndProbe();
  if (!m_running) return;
  if (answer == QString::fromStdString(video::words::FaultWord(video::Fault::Unauthorized))) return Fail(video::Fault::Unauthorized, QString());
  Lost(State::Reconnecting, answer.toLatin1() == Bytes(video::words::kProbeOk) ? QStringLiteral("the helper said the camera asked for a login; it did not")
                                                                 : QStringLiteral("the camera's answer to a login could not be learnt"),
       false);
}

// Killed, and forgotten once it has ended (never waited for on this thread).
void VideoSource::EndProbe() {
  m_probeTimer.stop();
  QProcess* probe = std::exchange(m_probe, nullptr);
  if (!probe) return;
  probe->disconnect(this);
  if (probe->state() == QProcess::NotRunning) {
    probe->deleteLater();
    return;
  }
  if (QCoreApplication* app = QCoreApplication::instance()) probe->setParent(app);
  connect(probe, &QProcess::finished, probe, &QObject::deleteLater);
  probe->kill();
}
