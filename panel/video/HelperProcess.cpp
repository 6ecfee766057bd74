#include "HelperProcess.h"

#include "ChildSide.h"
#include "FrameShare.h"
#include "HelperLines.h"
#include "SteadyClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace video {

namespace {

// What is read from the helper in one turn: a flood of lines costs a turn at most.
constexpr qint64 kReadPerTurn = 16 * 1024;
constexpr qint64 kMostOutputPerS = 64 * 1024;

}  // namespace

HelperProcess::HelperProcess(QObject* parent) : QObject(parent) {}

HelperProcess::~HelperProcess() { LetGo(false); }

void HelperProcess::Start(const QString& program, const QStringList& arguments, const Descriptors& fds, const QByteArray& first) {
  LetGo(false);
  m_pending.clear();
  m_outputSecond.invalidate();
  m_process = new QProcess(this);
  m_process->setStandardErrorFile(QProcess::nullDevice());
  m_process->setProcessEnvironment(Environment());
  // dup2 leaves close-on-exec off. Decoding yields to the panel: a stop frame never
  // waits for a picture.
  m_process->setChildProcessModifier([fds] {
    ChildDup(fds.memory, 3);
    ChildDup(fds.frames, 4);
    ChildDup(fds.snapshots, 5);
    if (fds.files >= 0) ChildDup(fds.files, 6);
    ChildYields();  // a helper at the panel's own priority still works
  });
  QProcess* process = m_process;
  connect(process, &QProcess::readyReadStandardOutput, this, [this] { Read(); });
  connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    emit ended(status == QProcess::CrashExit && code == SIGSYS);
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) emit failedToStart(process->errorString());
  });
  m_process->start(program, arguments);
  if (!first.isEmpty()) m_process->write(first);
}

void HelperProcess::Tell(std::string_view word) {
  if (m_process) m_process->write(LineOf(word));
}

void HelperProcess::Write(const char* data, qint64 size) {
  if (m_process) m_process->write(data, size);
}

void HelperProcess::Read() {
  QProcess* const process = m_process;
  if (!process) return;
  const QByteArray got = process->read(kReadPerTurn);
  // Its pictures are said on the frame pipe: on standard output a helper says a few lines
  // a second. One that says more has gone wrong.
  if (!m_outputSecond.isValid() || m_outputSecond.elapsed() >= 1000) {
    m_outputSecond.start();
    m_outputBytes = 0;
  }
  m_outputBytes += got.size();
  if (m_outputBytes > kMostOutputPerS) return emit flooded();
  if (process->bytesAvailable() > 0) QTimer::singleShot(0, this, [this] { Read(); });
  // A line at a time (memchr, not a byte at a time: a helper that floods its pipe costs
  // the window little).
  const char* p = got.constData();
  const char* const end = p + got.size();
  while (p < end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* upTo = newline ? newline : end;
    const int room = static_cast<int>(kMaxLine) - static_cast<int>(m_pending.size());
    if (room > 0) m_pending.append(p, static_cast<int>(std::min<std::ptrdiff_t>(room, upTo - p)));  // the rest of a long line is dropped
    if (!newline) break;
    p = newline + 1;
    const Notice n = ReadNotice(std::string_view(m_pending.constData(), static_cast<std::size_t>(m_pending.size())));
    m_pending.clear();
    emit said(n);
    if (m_process != process) return;  // let go for what it said: the rest is not news
  }
}

QProcess* Abandon(QProcess* process, QObject* owner) {
  if (!process) return nullptr;
  process->disconnect(owner);
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
    return nullptr;
  }
  if (QCoreApplication* app = QCoreApplication::instance()) process->setParent(app);
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) process->deleteLater();
  });
  // Reaped by the program's end even where no event loop turns by then.
  HelperProcess::AwaitAtEnd(process, zelk::NowUs());
  return process;
}

// Killed at once (a helper that hangs in a decoder is not asked twice), or asked to end
// first; never waited for here.
void HelperProcess::LetGo(bool finishFirst) {
  QProcess* process = Abandon(std::exchange(m_process, nullptr), this);
  if (!process) return;
  if (!finishFirst) return process->kill();
  process->write(LineOf(words::kEnd));
  process->closeWriteChannel();
  QTimer::singleShot(kFinishMs, process, [process] { process->kill(); });
  AwaitAtEnd(process, zelk::NowUs() + qint64(kFinishMs) * 1000);
}

void HelperProcess::AwaitAtEnd(QProcess* process, qint64 untilUs) {
  auto& ending = Ending();  // those gone are forgotten: a shift's reconnects do not pile up
  ending.erase(std::remove_if(ending.begin(), ending.end(), [process](const auto& e) { return !e.first || e.first == process; }), ending.end());
  ending.push_back({process, untilUs});
}

std::vector<std::pair<QPointer<QProcess>, qint64>>& HelperProcess::Ending() {
  static std::vector<std::pair<QPointer<QProcess>, qint64>> ending;
  return ending;
}

void HelperProcess::AwaitEnding() {
  for (auto& [process, untilUs] : std::exchange(Ending(), {})) {
    if (!process || process->state() == QProcess::NotRunning) continue;
    const qint64 leftMs = std::max<qint64>(0, (untilUs - zelk::NowUs()) / 1000);
    if (!process->waitForFinished(static_cast<int>(leftMs))) {
      process->kill();
      process->waitForFinished(1000);
    }
  }
}

QProcessEnvironment HelperProcess::Environment() {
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

}  // namespace video
