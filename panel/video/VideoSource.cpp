#include "VideoSource.h"

#include "ChildSide.h"
#include "ConfigFolder.h"
#include "FrameShare.h"
#include "KernelWalls.h"
#include "Texts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <utility>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

QByteArray Bytes(std::string_view word) { return QByteArray(word.data(), static_cast<qsizetype>(word.size())); }

// One of the panel's words to the helper, as a line.
QByteArray LineOf(std::string_view word) { return Bytes(word) + '\n'; }

// What is read from the helper in one turn: a flood of lines costs a turn at most.
constexpr qint64 kReadPerTurn = 16 * 1024;
constexpr qint64 kMostOutputPerS = 64 * 1024;
constexpr int kLongestBackoffS = 8;

}  // namespace

VideoSource::VideoSource(QString helper, QObject* parent) : QObject(parent), m_helperPath(std::move(helper)) {
  m_watch.setInterval(100);
  connect(&m_watch, &QTimer::timeout, this, [this] { Watch(); });
  m_fitTimer.setSingleShot(true);
  m_fitTimer.setInterval(50);
  connect(&m_fitTimer, &QTimer::timeout, this, [this] { TellFit(); });
  m_wholeTimer.setSingleShot(true);
  connect(&m_wholeTimer, &QTimer::timeout, this, [this] { WholeCame(QImage()); });
  m_snapshotTimer.setSingleShot(true);
  connect(&m_snapshotTimer, &QTimer::timeout, this, [this] { SnapshotSaid(false); });
  m_probeTimer.setSingleShot(true);
  connect(&m_probeTimer, &QTimer::timeout, this, [this] { ProbeAnswered(QString()); });
  m_files = new video::SegmentFiles(RecordingsLedger(), this);
  // A segment is on once its file has its name: the name and its start go together.
  connect(m_files, &video::SegmentFiles::named, this, [this](unsigned number, const QString& name) {
    const auto start = m_segmentStarts.find(number);
    if (start == m_segmentStarts.end()) return;
    m_recording.on = m_recording.wanted;
    m_recording.segmentStartUs = start->second;
    m_segmentStarts.erase(start);
    m_recording.segment = name;
    TrimRecordings(m_options.recordDir, m_options.recordLimitBytes, name);
    emit recordingChanged();
  });
  connect(m_files, &video::SegmentFiles::folderFailed, this, [this] {
    if (!m_recording.wanted) return;
    m_recording.on = m_recording.wanted = false;
    m_recording.ended = QStringLiteral("folder");
    if (m_helper) m_helper->write(LineOf(video::words::kRecordStop));
    emit recordingChanged();
  });
}

VideoSource::~VideoSource() {
  Stop();
  if (m_copier.joinable()) {
    {
      std::lock_guard<std::mutex> lk(m_copyMutex);
      m_copierEnds = true;
    }
    const std::uint64_t one = 1;
    if (::write(m_copyWake, &one, sizeof one) < 0) {}  // a counter at its most still wakes
    m_copier.join();  // before the memory it reads goes
  }
  if (m_copyWake >= 0) ::close(m_copyWake);
  if (m_share) ::munmap(m_share, video::kShareBytes);
  if (m_memfd >= 0) ::close(m_memfd);
  if (m_snapshotMemfd >= 0) ::close(m_snapshotMemfd);
}


void VideoSource::Start(const video::VideoAddress& address, const Options& options, const Credentials& credentials) {
  Stop();
  m_review = false;
  m_address = address;
  m_address.user.clear();  // kept as credentials only
  m_address.password.clear();
  m_options = options;
  m_credentials = credentials;
  Begin();
}

void VideoSource::StartReview(const QString& file, const Options& options) {
  Stop();
  m_review = true;
  m_reviewFile = file;
  m_address = {};
  m_options = options;
  m_options.recordDir.clear();  // reviewing records nothing
  m_credentials = {};
  Begin();
}

void VideoSource::Begin() {
  if (!m_share) {
    // Sealed at their sizes: a helper that shrank the pictures' memory would end the
    // panel (a read past a file's end is SIGBUS), one that grew the snapshot's would
    // take the machine's memory.
    const auto sealed = [](const char* name, std::uint64_t size) {
      const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
      if (fd >= 0 && (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
                      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)) {
        ::close(fd);
        return -1;
      }
      return fd;
    };
    m_memfd = sealed("zelk-video", video::kShareBytes);
    m_snapshotMemfd = sealed("zelk-snapshot", video::kSnapshotBytes);
    if (m_memfd < 0 || m_snapshotMemfd < 0) {
      Lost(State::Failed, QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    void* share = ::mmap(nullptr, video::kShareBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_memfd, 0);
    if (share == MAP_FAILED) {
      Lost(State::Failed, QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    m_share = share;
    m_copyWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_copyWake < 0) {
      Lost(State::Failed, QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    m_copier = std::thread([this] { Copier(); });
  }
  m_fault = video::Fault::None;
  m_faultDetail.clear();
  m_playedSinceStart = false;
  m_endedBySandbox = false;
  m_sandboxEndings = 0;
  m_probesAsked = 0;
  m_running = true;
  m_backoffS = 1;
  m_picture = QImage();
  m_shown = QImage();
  m_sourceSize = QSize();
  m_fileUs = -1;
  m_reviewState = Review{};
  m_rows = std::make_shared<const std::vector<video::ReviewRow>>();
  ++m_rowsAsked;
  emit rowsChanged();
  m_watch.start();
  Launch();
}

void VideoSource::Tell(std::string_view word) {
  if (m_review && m_helper) m_helper->write(LineOf(word));
}

void VideoSource::Play() {
  if (m_reviewState.ended) Seek(0);  // from the first picture again
  Tell(video::words::kPlay);
}

void VideoSource::Pause() { Tell(video::words::kPause); }

void VideoSource::Step() { Tell(video::words::kStep); }

void VideoSource::Seek(qint64 us) {
  if (!m_review || !m_helper) return;
  m_reviewState.ended = false;
  Tell(video::words::Seek(static_cast<std::uint64_t>(std::max<qint64>(us, 0)) * 1000));
}

void VideoSource::ReviewSaid(const video::Notice& n) {
  if (n.text == "length") {
    const qint64 us = static_cast<qint64>(n.bytes / 1000);
    m_reviewState.lengthUs = m_reviewState.cutAtUs >= 0 ? std::min(us, m_reviewState.cutAtUs) : us;
  } else if (n.text == "nopicture") {
    m_reviewState.noPicture = true;
  } else if (n.text == "end") {
    m_reviewState.ended = true;
    m_reviewState.playing = false;
    // Ended well before the length its header gives: cut off (a kill, a copy cut short).
    // The timeline ends at its last picture.
    if (m_fileUs >= 0 && m_reviewState.lengthUs > m_fileUs + kCutUs) {
      m_reviewState.cutAtUs = m_fileUs;
      m_reviewState.lengthUs = m_fileUs;
    }
    if (m_fileUs < 0) m_reviewState.noPicture = true;
  } else if (n.text == "rows") {
    // Read out of the snapshot memory on a pool thread: tens of megabytes at most.
    const int fd = ::fcntl(m_snapshotMemfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    QPointer<VideoSource> self(this);
    const std::uint64_t bytes = n.bytes, asked = m_rowsAsked;
    QThreadPool::globalInstance()->start([self, fd, bytes, asked] {
      std::string handed(bytes, '\0');
      std::uint64_t got = 0;
      while (got < bytes) {
        const ssize_t r = ::pread(fd, handed.data() + got, bytes - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::uint64_t>(r);
      }
      ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
      ::close(fd);
      handed.resize(got);
      RowList rows = std::make_shared<const std::vector<video::ReviewRow>>(video::ReadRows(handed));
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, rows, asked] {
            if (!self || self->m_rowsAsked != asked) return;
            self->m_rows = rows;
            emit self->rowsChanged();
          },
          Qt::QueuedConnection);
    });
    return;
  }
  emit reviewChanged();
}

void VideoSource::Stop() {
  m_wholeWanted = nullptr;  // the view is closing: nothing to hand a snapshot to
  m_wholeTimer.stop();
  m_snapshotDone = nullptr;
  m_snapshotTimer.stop();
  m_running = false;
  m_watch.stop();
  EndProbe();
  LetHelperGo(true);
  if (m_recording.wanted) {  // a closed view records nothing
    m_recording.wanted = false;
    emit recordingChanged();
  }
  HandFramePipe(-1);
  SetState(State::Stopped);
}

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
  // Each helper numbers its slots from nought: whatever one that was killed mid-write
  // left behind reads as nothing written.
  auto* header = static_cast<video::ShareHeader*>(m_share);
  for (auto& slot : header->frames) slot.seq.store(0, std::memory_order_release);
  Repair();
  m_helper = new QProcess(this);
  m_helperSinceUtc = QDateTime::currentDateTimeUtc();
  m_helper->setStandardErrorFile(QProcess::nullDevice());
  m_helper->setProcessEnvironment(HelperEnvironment());
  const int fd = m_memfd;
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
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    m_toldFit = m_shownSize;
  }
  if (m_toldFit.width() >= 16 && m_toldFit.height() >= 16)
    arguments << QStringLiteral("--fit") << QStringLiteral("%1x%2").arg(m_toldFit.width()).arg(m_toldFit.height());
  m_error.clear();
  m_sinceStart.start();
  m_sinceFrame.invalidate();
  SetState(State::Connecting);
  m_helper->start(m_helperPath, arguments);
  ::close(framesOut);  // the helper's alone: its end is the pipe's end
  if (spares >= 0) ::close(spares);
  HandFramePipe(frames[0]);
  HandCredentials(*m_helper);
  if (m_recording.wanted) {
    m_files->Offer(kFilesAhead);
    m_helper->write(LineOf(video::words::kRecordStart));
  }
}

void VideoSource::Record(bool on) {
  if (m_options.recordDir.isEmpty() || on == m_recording.wanted) return;
  if (on) {
    m_recording = Recording{};
    m_recordedBefore = m_droppedBefore = 0;
  }
  m_recording.wanted = on;
  if (on && m_helper) m_files->Offer(kFilesAhead);
  if (m_helper) m_helper->write(LineOf(on ? video::words::kRecordStart : video::words::kRecordStop));
  emit recordingChanged();
}

void VideoSource::LineRow(qint64 steadyUs, const std::string& csv, const std::string& text) {
  // A helper that does not read is not given more than this to hold for it.
  constexpr qint64 kBehind = 1 << 20;
  if (!m_recording.on || !m_helper || m_helper->bytesToWrite() > kBehind) return;
  const std::string word = video::LineRowWord(steadyUs, csv, text);
  if (!word.empty()) m_helper->write(word.data(), static_cast<qint64>(word.size()));
}

// Past the limit, the oldest segments go (the helper may make files, not remove them),
// on a pool thread: a folder on a slow disk holds up nothing. So do the husks a kill
// can leave: a segment begun just before it, with no picture in it. Only what this
// panel recorded is ever removed: its segments are named in a ledger of its own (beside
// its settings, out of the helper's reach), never found by listing the folder, where
// clips and the operator's own files stand too. A name the helper says is taken only in
// the recorder's form and of about now.
void VideoSource::TrimRecordings(const QString& folder, quint64 limit, const QString& current) {
  QPointer<VideoSource> self(this);
  const quint64 bytesAsked = m_recording.bytes;
  const QDateTime since = m_helperSinceUtc;
  QThreadPool::globalInstance()->start([self, folder, limit, current, bytesAsked, since] {
    std::lock_guard<std::mutex> lk(video::LedgerLock());
    const quint64 onDisk = TrimRecordingsNow(RecordingsLedger(), folder, limit, current, QDateTime::currentDateTimeUtc(), since);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, onDisk, bytesAsked] {
          if (!self) return;
          self->m_recording.onDiskBytes = onDisk;
          self->m_recording.onDiskAtBytes = bytesAsked;
          emit self->recordingChanged();
        },
        Qt::QueuedConnection);
  });
}

void VideoSource::Repair() {
  if (m_options.recordDir.isEmpty() || m_review) return;
  if (!m_repair) {
    m_repair = new video::RecordingRepair(this);
    m_repairAgain = new QTimer(this);
    m_repairAgain->setSingleShot(true);
    m_repairAgain->setInterval(45000);
    connect(m_repairAgain, &QTimer::timeout, this, [this] {
      if (!m_options.recordDir.isEmpty() && !m_review) m_repair->Run(RepairHelper(), RecordingsLedger(), m_options.recordDir);
    });
  }
  m_repair->Run(RepairHelper(), RecordingsLedger(), m_options.recordDir);
  m_repairAgain->start();
}

video::RecordingRepair::Helper VideoSource::RepairHelper() const { return {m_helperPath, HelperEnvironment(), SandboxWord(m_options.sandbox)}; }

QString VideoSource::RecordingsLedger() { return QString::fromStdString(settings::ConfigFolder()) + QStringLiteral("/recorded"); }

bool VideoSource::SegmentNamed(const QString& name, const QDateTime& nowUtc) {
  static const QRegularExpression form(QStringLiteral("^(\\d{8}-\\d{6})(-\\d{1,2})?\\.mkv$"));
  const QRegularExpressionMatch m = form.match(name);
  if (!m.hasMatch()) return false;
  QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
  at.setTimeZone(QTimeZone::utc());
  return at.isValid() && std::abs(at.secsTo(nowUtc)) <= 86400;
}

quint64 VideoSource::TrimRecordingsNow(const QString& ledgerPath, const QString& folder, quint64 limit, const QString& current,
                                       const QDateTime& nowUtc, const QDateTime& helperSinceUtc) {
  constexpr qint64 kHusk = 4096;  // less than any picture, more than the header
  constexpr qint64 kMostLedger = 8 << 20;
  const QString dir = QDir(folder).absolutePath();
  // Each line: the folder, a tab, the segment's name; in the order they were begun.
  QStringList ledger;
  QFile in(ledgerPath);
  if (in.open(QIODevice::ReadOnly) && in.size() <= kMostLedger)
    ledger = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  in.close();
  const QString currentLine = dir + QLatin1Char('\t') + current;
  // A file of the operator's with a name of the recorder's form was there before the
  // helper that names it: never entered, so never removed. Where the file system keeps no
  // birth, the last change of its status stands in (a write moves it; the seal does too,
  // but a sealed file is in the ledger already). A clock stepped back fails safe: the
  // segment is kept for good.
  const auto madeSince = [&](const QString& name) {
    const QFileInfo f(dir + QLatin1Char('/') + name);
    const QDateTime born = f.birthTime().isValid() ? f.birthTime() : f.metadataChangeTime();
    return helperSinceUtc.isValid() && born.isValid() && born >= helperSinceUtc.addSecs(-2);
  };
  if (!current.isEmpty() && SegmentNamed(current, nowUtc) && !ledger.contains(currentLine) && !dir.contains(QLatin1Char('\n')) &&
      madeSince(current))
    ledger << currentLine;
  struct Ours {
    QString line, path;
    qint64 bytes;
    QDateTime modified;
  };
  std::vector<Ours> ours;  // in this folder, still there
  QStringList kept;
  for (const QString& line : ledger) {
    const video::LedgerLine l = video::LedgerLine::Parse(line);
    if (l.name.isEmpty()) continue;
    if (l.folder != dir) {
      kept << line;
      continue;
    }
    const QFileInfo f(dir + QLatin1Char('/') + l.name);
    if (!f.exists() || f.isSymLink() || !f.isFile()) continue;  // gone, or no longer what was recorded: forgotten, never removed
    const QFileInfo rows(f.path() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".csv"));
    ours.push_back({line, f.filePath(), f.size() + (rows.isFile() && !rows.isSymLink() ? rows.size() : 0), f.lastModified()});
  }
  const auto remove = [](const Ours& o) {
    if (!QFile::remove(o.path)) return false;
    const QFileInfo f(o.path);
    const QString rows = f.path() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".csv");
    if (!QFileInfo(rows).isSymLink()) QFile::remove(rows);
    return true;
  };
  const QDateTime settled = nowUtc.addSecs(-60);
  quint64 total = 0;
  std::vector<Ours> left;
  for (const Ours& o : ours) {
    if (o.line != currentLine && o.bytes < kHusk && o.modified < settled && remove(o)) continue;
    total += static_cast<quint64>(o.bytes);
    left.push_back(o);
  }
  std::size_t oldest = 0;
  for (; oldest < left.size() && total > limit && left[oldest].line != currentLine; ++oldest) {
    if (!remove(left[oldest])) break;
    total -= static_cast<quint64>(left[oldest].bytes);
  }
  // What is finished is made read-only: a helper runs as this user without the rights
  // that pass over a file's mode, and may not change a mode, so a decoder taken over
  // cannot overwrite or cut what was recorded before.
  const auto seal = [](const QString& path) {
    const QFileInfo f(path);
    if (f.isSymLink() || !f.isFile()) return;
    QFile::setPermissions(path, f.permissions() & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther));
  };
  for (std::size_t i = oldest; i < left.size(); ++i) {
    kept << left[i].line;
    if (left[i].line == currentLine) continue;
    seal(left[i].path);
    const QFileInfo f(left[i].path);
    seal(f.path() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".csv"));
  }
  QSaveFile out(ledgerPath);
  if (out.open(QIODevice::WriteOnly)) {
    out.write((kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    out.commit();
  }
  return total;
}

void VideoSource::RecordSaid(const video::Notice& n) {
  if (n.text == "segment") {
    // On (and the folder trimmed) once the file has its name.
    m_helperRecorded = true;
    const unsigned number = QString::fromStdString(n.detail).toUInt();
    if (m_segmentStarts.size() < 64) m_segmentStarts[number] = static_cast<qint64>(n.bytes);
    m_files->Began(number, QDateTime::currentDateTimeUtc());
    m_files->Offer(kFilesAhead);
  } else if (n.text == "bytes") {
    m_recording.bytes = m_recordedBefore + n.bytes;
    m_recording.dropped = m_droppedBefore + n.dropped;
  } else if (n.text == "off") {
    m_recording.on = false;
    if (n.detail != "stopped") {
      m_recording.wanted = false;
      m_recording.ended = QString::fromStdString(n.detail);
    }
  }
  emit recordingChanged();
}

void VideoSource::OnOutput() {
  if (!m_helper) return;
  const QByteArray got = m_helper->read(kReadPerTurn);
  // Its pictures are said on the frame pipe: on standard output a helper says a few lines
  // a second. One that says more has gone wrong, and is ended as a crash is.
  if (!m_outputSecond.isValid() || m_outputSecond.elapsed() >= 1000) {
    m_outputSecond.start();
    m_outputBytes = 0;
  }
  m_outputBytes += got.size();
  if (m_outputBytes > kMostOutputPerS) return Lost(State::Reconnecting, QStringLiteral("the helper said too much"), false);
  if (m_helper->bytesAvailable() > 0) QTimer::singleShot(0, this, [this] { OnOutput(); });
  // A line at a time (memchr, not a byte at a time: a helper that floods its pipe costs
  // the window little).
  const char* p = got.constData();
  const char* const end = p + got.size();
  while (p < end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* upTo = newline ? newline : end;
    const int room = static_cast<int>(video::kMaxLine) - static_cast<int>(m_pending.size());
    if (room > 0) m_pending.append(p, static_cast<int>(std::min<std::ptrdiff_t>(room, upTo - p)));  // the rest of a long line is dropped
    if (!newline) break;
    p = newline + 1;
    const video::Notice n = video::ReadNotice(std::string_view(m_pending.constData(), static_cast<std::size_t>(m_pending.size())));
    m_pending.clear();
    if (n.kind == video::Notice::Kind::Source) m_sourceSize = QSize(n.width, n.height);
    if (n.kind == video::Notice::Kind::Record) RecordSaid(n);
    if (n.kind == video::Notice::Kind::Review && m_review) ReviewSaid(n);
    if (n.kind == video::Notice::Kind::State && m_review && (n.text == "playing" || n.text == "paused")) {
      m_reviewState.playing = n.text == "playing";
      emit reviewChanged();
    }
    if (n.kind == video::Notice::Kind::Snapshot) n.text == "ok" ? SnapshotWritten(n.bytes) : SnapshotSaid(false);
    if (n.kind == video::Notice::Kind::Sandbox) {
      m_sandboxOff = n.text == "off";
      m_sandboxMissing = QString::fromStdString(n.detail);
    }
    if (n.kind == video::Notice::Kind::Error) m_error = QString::fromUtf8(n.text.c_str()).left(200);
    if (n.kind == video::Notice::Kind::Fault) {
      const video::Fault fault = video::FaultNamed(n.text);
      // A camera that played and then refuses or misses its path is rebooting: lost, and
      // tried again, as a stream cut off is.
      if (m_playedSinceStart && (fault == video::Fault::Refused || fault == video::Fault::NotFound)) Lost(State::Reconnecting, QString());
      // A wall is missing only where it was required and this kernel lacks it: else the
      // helper lies (a decoder taken over would stop the view for good), and is another's
      // turn, as one that ended is.
      else if (fault == video::Fault::Sandbox && (m_options.sandbox != Options::Sandbox::Required || !video::KernelLacks(n.detail)))
        Lost(State::Reconnecting, QStringLiteral("the helper said its sandbox lacks what this kernel has"), false);
      else if (fault == video::Fault::Unauthorized && !m_review) ConfirmLoginAsked();
      else Fail(fault, QString::fromStdString(n.detail));
      return;
    }
    if (n.kind == video::Notice::Kind::State && n.text == "ended" && !m_review) Lost(State::Reconnecting, QStringLiteral("end of stream"));
  }
}

// The copier takes it at its next wake and closes the one it had; -1: none.
void VideoSource::HandFramePipe(int fd) {
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    if (m_nextFramePipe >= 0) ::close(m_nextFramePipe);  // never taken
    m_nextFramePipe = fd;
  }
  const std::uint64_t one = 1;
  if (m_copyWake >= 0 && ::write(m_copyWake, &one, sizeof one) < 0) {}
}

// The newest slot said on the frame pipe in what can be read now (64 KB at most a
// turn: a flood costs the copier, never the window), or -1.
int VideoSource::NextFrameSlot(int fd, std::string& pending, bool& ended) {
  char buf[4096];
  int newest = -1;
  for (std::size_t read = 0; read < 64 * 1024;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) ended = true;
    if (n <= 0) break;
    read += static_cast<std::size_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        if (pending.size() < 64) pending += buf[i];
        continue;
      }
      const video::Notice notice = video::ReadNotice(pending);
      if (notice.kind == video::Notice::Kind::Frame) newest = notice.slot;
      pending.clear();
    }
  }
  return newest;
}

void VideoSource::SetShownSize(QSize size) {
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    m_shownSize = size;
  }
  if (m_helper) m_fitTimer.start();
}

void VideoSource::GrabWhole(std::function<void(QImage)> done) {
  if (m_wholeWanted) m_wholeWanted(QImage());  // one at a time: the older gets nothing
  if (!m_helper || m_state != State::Playing) return done(QImage());
  m_wholeWanted = std::move(done);
  m_helper->write(LineOf(video::words::Fit(0, 0)));
  m_toldFit = QSize(0, 0);
  m_wholeTimer.start(kWholeMs);
}

// The picture at the stream's own size (bounded by the slots, in even sizes), or null:
// handed over, and the helper told the shown size again.
void VideoSource::WholeCame(const QImage& picture) {
  if (!m_wholeWanted) return;
  if (!picture.isNull()) {
    const QSize source = m_sourceSize.isValid() ? m_sourceSize : picture.size();
    const QSize whole = source.scaled(QSize(video::kMaxWidth, video::kMaxHeight).boundedTo(source), Qt::KeepAspectRatio);
    if (std::abs(picture.width() - whole.width()) > 2 || std::abs(picture.height() - whole.height()) > 2) return;  // not yet
  }
  m_wholeTimer.stop();
  auto done = std::move(m_wholeWanted);
  m_wholeWanted = nullptr;
  TellFit();
  done(picture);
}

bool VideoSource::LargerThanSlots() const {
  return m_sourceSize.width() > video::kMaxWidth || m_sourceSize.height() > video::kMaxHeight;
}

void VideoSource::SnapshotByHelper(const QString& path, std::function<void(bool)> done) {
  if (m_snapshotDone) SnapshotSaid(false);  // one at a time
  if (!m_helper || m_state != State::Playing) return done(false);
  m_snapshotDone = std::move(done);
  ++m_snapshotNumber;
  m_snapshotPath = path;
  m_helper->write(LineOf(video::words::kSnapshot));
  m_toldFit = QSize(0, 0);  // the helper shows the whole picture meanwhile: told the shown size again after
  m_snapshotTimer.start(kHelperSnapshotMs);
}

void VideoSource::SnapshotSaid(bool ok) {
  if (!m_snapshotDone) return;
  m_snapshotTimer.stop();
  auto done = std::exchange(m_snapshotDone, nullptr);
  TellFit();
  done(ok);
}

// The PNG out of the snapshot memory into the operator's file, on a pool thread (a disk
// never holds the window); its pages given back after.
void VideoSource::SnapshotWritten(std::uint64_t bytes) {
  if (!m_snapshotDone) return;
  m_snapshotTimer.stop();
  TellFit();  // the picture the helper shows meanwhile is the shown size again
  const int fd = ::fcntl(m_snapshotMemfd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return SnapshotSaid(false);
  QPointer<VideoSource> self(this);
  const QString path = m_snapshotPath;
  const std::uint64_t number = m_snapshotNumber;
  QThreadPool::globalInstance()->start([self, fd, bytes, path, number] {
    QByteArray png(static_cast<qsizetype>(bytes), Qt::Uninitialized);
    std::uint64_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::pread(fd, png.data() + got, bytes - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    ::close(fd);
    QSaveFile file(path);
    const bool ok = got == bytes && png.startsWith("\x89PNG\r\n\x1a\n") && file.open(QIODevice::WriteOnly) &&
                    file.write(png) == png.size() && file.commit();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, ok, number] {
          if (self && self->m_snapshotNumber == number) self->SnapshotSaid(ok);
        },
        Qt::QueuedConnection);
  });
}

void VideoSource::TellFit() {
  QSize size;
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    size = m_shownSize;
  }
  // A resize while the whole picture is wanted waits for it: told now, the helper would
  // never send the whole, and the snapshot would fail.
  if (m_wholeWanted) return;
  if (!m_helper || size == m_toldFit || size.width() < 16 || size.height() < 16) return;
  m_toldFit = size;
  // A few bytes into a pipe the helper reads at once; QProcess buffers, never blocks.
  m_helper->write(LineOf(video::words::Fit(size.width(), size.height())));
}

// Copied out under the slot's sequence number (a picture the helper was writing
// meanwhile is dropped: a newer one follows), then fitted to the view: 8 MB a frame at
// 1080p, which the window thread never waits for.
void VideoSource::Copier() {
  int pipe = -1;
  std::string pending;
  for (;;) {
    pollfd waits[2] = {{m_copyWake, POLLIN, 0}, {pipe, POLLIN, 0}};
    if (::poll(waits, pipe >= 0 ? 2 : 1, -1) < 0) continue;
    QSize fit;
    {
      std::lock_guard<std::mutex> lk(m_copyMutex);
      if (m_copierEnds) break;
      if (m_nextFramePipe != kNoNewPipe) {
        if (pipe >= 0) ::close(pipe);
        pipe = std::exchange(m_nextFramePipe, kNoNewPipe);
        pending.clear();
      }
      fit = m_shownSize;
    }
    std::uint64_t woken;
    if (waits[0].revents & POLLIN) (void)!::read(m_copyWake, &woken, sizeof woken);
    if (pipe < 0 || !(waits[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    bool ended = false;
    const int slot = NextFrameSlot(pipe, pending, ended);
    if (ended) {
      ::close(pipe);
      pipe = -1;
    }
    if (slot < 0 || slot >= video::kSlots) continue;
    auto* header = static_cast<video::ShareHeader*>(m_share);
    video::SlotHeader& h = header->frames[slot];
    const std::uint64_t before = h.seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    const int width = h.width, height = h.height, stride = h.stride;
    const qint64 received = h.receivedUs, fileUs = h.fileUs;
    if (width < 1 || height < 1 || width > video::kMaxWidth || height > video::kMaxHeight || stride != width * 4) continue;
    QImage picture(width, height, QImage::Format_RGB32);
    const unsigned char* pixels = video::SlotPixels(m_share, slot);
    for (int y = 0; y < height; ++y) std::memcpy(picture.scanLine(y), pixels + std::size_t(y) * stride, std::size_t(width) * 4);
    // A read-modify-write, so that none of the copy's reads comes after it.
    if (h.seq.fetch_add(0, std::memory_order_acq_rel) != before) continue;
    // The helper fits the picture already; only one that came before it was told of a
    // resize is scaled here. A pixel or two off (even sizes) is drawn as it is.
    QImage shown;
    const QSize target = picture.size().scaled(fit, Qt::KeepAspectRatio);
    if (fit.isValid() && !fit.isEmpty() && (std::abs(target.width() - width) > 2 || std::abs(target.height() - height) > 2))
      shown = picture.scaled(fit, Qt::KeepAspectRatio, Qt::FastTransformation);
    {
      // Handed over under the lock (the newest wins): what the window thread and the aim's
      // thread read of the picture was written before it.
      std::lock_guard<std::mutex> lk(m_copyMutex);
      m_copied = {std::move(picture), std::move(shown), received, fileUs};
    }
    QMetaObject::invokeMethod(this, "TakeCopied", Qt::QueuedConnection);  // by name: it carries nothing
  }
  if (pipe >= 0) ::close(pipe);
  std::lock_guard<std::mutex> lk(m_copyMutex);
  if (m_nextFramePipe >= 0) ::close(std::exchange(m_nextFramePipe, kNoNewPipe));
}

void VideoSource::TakeCopied() {
  Copied c;
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    c = std::exchange(m_copied, Copied{});
  }
  if (!c.picture.isNull()) Take(std::move(c.picture), std::move(c.shown), c.receivedUs, c.fileUs);
}

void VideoSource::Take(QImage picture, QImage shown, qint64 receivedUs, qint64 fileUs) {
  if (!m_running || !m_helper) return;  // a helper given up on: its last picture is not news
  m_picture = std::move(picture);
  m_shown = shown.isNull() ? m_picture : std::move(shown);
  m_receivedUs = receivedUs;
  m_fileUs = fileUs;
  m_sinceFrame.start();
  m_backoffS = 1;
  m_playedSinceStart = true;
  m_endedBySandbox = false;
  if (!m_fpsWindow.isValid()) m_fpsWindow.start();
  ++m_framesThisSecond;
  SetState(State::Playing);
  if (m_wholeWanted) WholeCame(m_picture);
  emit pictureChanged();
}

void VideoSource::Watch() {
  if (m_fpsWindow.isValid() && m_fpsWindow.elapsed() >= 1000) {
    m_fps = m_framesThisSecond * 1000.0 / static_cast<double>(m_fpsWindow.restart());
    m_framesThisSecond = 0;
  }
  if (!m_running || (m_review && m_helper)) return;  // a paused review is silent
  if (m_helper) {
    // RTSP tries UDP before TCP within its own time: a helper still connecting is
    // given that long before it is started again.
    const bool silent = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() > kNoSignalMs : m_sinceStart.elapsed() > kConnectMs;
    if (silent) Lost(State::NoSignal);
    return;
  }
  if (m_reconnectAtMs > 0 && m_sinceStart.elapsed() >= m_reconnectAtMs) Launch();
  else if (m_state == State::NoSignal || m_state == State::Reconnecting) emit stateChanged();  // the count down
}

void VideoSource::Lost(State why, const QString& error, bool orderly) {
  if (!error.isEmpty()) m_error = error;
  LetHelperGo(orderly);
  m_fps = 0;
  m_framesThisSecond = 0;
  m_fpsWindow.invalidate();
  if (why == State::Failed || !m_running) {
    m_running = false;
    SetState(State::Failed);
    return;
  }
  // Started again after 1, 2, 4 … 8 s; m_sinceStart now counts the wait.
  m_sinceStart.start();
  m_reconnectAtMs = m_backoffS * 1000;
  m_backoffS = std::min(m_backoffS * 2, kLongestBackoffS);
  SetState(why);
}

// A login goes to a helper only for a camera that asked for one: a decoder taken over could
// say so of any camera, and read the login it is then given. A probe, which builds no
// decoder and ends once the camera answers, asks the camera the same way; only its
// refusal is believed. Meanwhile the view says it is connecting.
void VideoSource::ConfirmLoginAsked() {
  LetHelperGo(false);
  EndProbe();
  ++m_probesAsked;
  SetState(State::Connecting);
  m_probe = new QProcess(this);
  m_probe->setStandardErrorFile(QProcess::nullDevice());
  m_probe->setProcessEnvironment(HelperEnvironment());
  m_probe->setChildProcessModifier([] { video::ChildYields(); });
  connect(m_probe, &QProcess::readyReadStandardOutput, this, [this] { ProbeSaid(); });
  connect(m_probe, &QProcess::finished, this, [this] { ProbeAnswered(QString()); });
  connect(m_probe, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) ProbeAnswered(QString());
  });
  m_probeSaid.clear();
  m_probeTimer.start(kConnectMs);
  m_probe->start(m_helperPath, QStringList{QString::fromStdString(m_address.text), QStringLiteral("--probe")} + SourceArguments());
  HandCredentials(*m_probe);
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

void VideoSource::Fail(video::Fault fault, const QString& detail) {
  m_fault = fault;
  m_faultDetail = detail;
  m_error.clear();
  Lost(State::Failed);
}

int VideoSource::ReconnectInS() const {
  if (m_helper || m_reconnectAtMs <= 0) return 0;
  return static_cast<int>((m_reconnectAtMs - m_sinceStart.elapsed() + 999) / 1000);
}

void VideoSource::SetState(State s) {
  const bool changed = s != m_state;
  m_state = s;
  if (changed || s == State::NoSignal || s == State::Reconnecting) emit stateChanged();
}
