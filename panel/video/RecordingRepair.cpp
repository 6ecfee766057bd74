/*
 * Finds the ledger's unfinished segments, has a helper copy them and puts each finished copy in
 * its segment's place. Run picks the names and opens a copy for each on a pool thread; Launch,
 * back on the application's thread, starts the helper with those open files. Each verdict the
 * helper prints goes to SettleRepair on the pool, and EndIfDone emits finished once the process
 * has ended and no verdict is pending. The pool tasks hold LedgerLock for their ledger work and
 * change no member.
 */
#include "RecordingRepair.h"

#include "ChildSide.h"
#include "HelperWords.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace video {

namespace {

// 8 MiB, 8388608 bytes. A larger ledger reads as empty, so nothing is repaired and Mark leaves the
// file as it is.
constexpr qint64 kMostLedger = 8 << 20;

QStringList ReadLedger(const QString& path) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly) || in.size() > kMostLedger) return {};
  return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Takes 20240131-235959.mkv or 20240131-235959-2.mkv. No slash or leading dot passes, so a ledger
// name stays inside its folder and a repair copy is never a candidate.
bool RecorderForm(const QString& name) {
  static const QRegularExpression form(QStringLiteral("^\\d{8}-\\d{6}(-\\d{1,2})?\\.mkv$"));
  return form.match(name).hasMatch();
}

// The ledger's line for `name` in `folder` marked, the rest as they were.
void Mark(const QString& ledgerPath, const QString& folder, const QString& name, const char* mark) {
  QStringList lines = ReadLedger(ledgerPath);
  bool changed = false;
  for (QString& line : lines) {
    const LedgerLine l = LedgerLine::Parse(line);
    if (l.folder != folder || l.name != name || !l.mark.isEmpty()) continue;
    line += QLatin1Char('\t') + QLatin1String(mark);
    changed = true;
  }
  if (!changed) return;
  // Written beside the ledger and renamed over it by commit, so a failed write leaves the old
  // ledger whole.
  QSaveFile out(ledgerPath);
  if (out.open(QIODevice::WriteOnly)) {
    out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    out.commit();
  }
}

}  // namespace

LedgerLine LedgerLine::Parse(const QString& line) {
  LedgerLine l;
  QString rest = line;
  for (const char* mark : {kLedgerWhole, kLedgerCut})
    if (rest.endsWith(QLatin1Char('\t') + QLatin1String(mark))) {
      l.mark = QLatin1String(mark);
      rest.chop(l.mark.size() + 1);
      break;
    }
  // Split at the last tab once the mark is off, so the folder may hold tabs itself. With folder
  // /a, name b.mkv and mark cut, the chop takes 4 characters (the tab and the mark) and this tab
  // parts the other two. A line with no tab left gives an empty LedgerLine.
  const int tab = rest.lastIndexOf(QLatin1Char('\t'));
  if (tab < 0) return {};
  l.folder = rest.left(tab);
  l.name = rest.mid(tab + 1);
  return l;
}

std::mutex& LedgerLock() {
  static std::mutex lock;
  return lock;
}

QString RepairCopyName(const QString& name) { return QLatin1Char('.') + QFileInfo(name).completeBaseName() + QStringLiteral(".repair.mkv"); }

QStringList RepairCandidates(const QString& ledgerPath, const QString& folder, int most) {
  const QString dir = QDir(folder).absolutePath();
  const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-30);
  QStringList names;
  for (const QString& line : ReadLedger(ledgerPath)) {
    const LedgerLine l = LedgerLine::Parse(line);
    // A name listed twice is taken once: Run opens each copy with O_EXCL, so a second open would
    // fail and cut the list short.
    if (l.folder != dir || !l.mark.isEmpty() || !RecorderForm(l.name) || names.contains(l.name)) continue;
    const QFileInfo f(dir + QLatin1Char('/') + l.name);
    // Husks (no picture) are the trim's to remove.
    if (f.isSymLink() || !f.isFile() || f.size() < 4096 || f.lastModified() >= settled) continue;
    // A copy an earlier run left half made.
    const QFileInfo copy(dir + QLatin1Char('/') + RepairCopyName(l.name));
    if (copy.isFile() && !copy.isSymLink()) QFile::remove(copy.filePath());
    names << l.name;
    if (names.size() >= most) break;
  }
  return names;
}

// The caller holds LedgerLock. An outcome other than whole or made, or a copy that cannot be
// placed, ends as cut, with the segment left where it was.
bool SettleRepair(const QString& ledgerPath, const QString& folder, const QString& name, const QString& outcome) {
  const QString dir = QDir(folder).absolutePath();
  const QString original = dir + QLatin1Char('/') + name, copy = dir + QLatin1Char('/') + RepairCopyName(name);
  if (outcome == QLatin1String("whole")) {
    const QFileInfo unused(copy);  // made for it, not needed
    if (unused.exists() || unused.isSymLink()) QFile::remove(copy);
    Mark(ledgerPath, dir, name, kLedgerWhole);
    return false;
  }
  const QFileInfo made(copy), was(original);
  bool placed = false;
  if (outcome == QLatin1String("made") && made.isFile() && !made.isSymLink() && made.size() > 0 && was.isFile() && !was.isSymLink()) {
    // The copy keeps the recording's time, and is read-only as every finished segment.
    struct stat st {};
    if (::stat(QFile::encodeName(original).constData(), &st) == 0) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0);
    }
    QFile::setPermissions(copy, made.permissions() & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther));
    // Both names are in one folder, so the rename swaps the file in one step: whoever opens the
    // segment gets the old one or the finished copy, never half of one. Times and permissions are
    // set before it for the same reason.
    placed = std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(original).constData()) == 0;
  }
  if (!placed && (made.exists() || made.isSymLink())) QFile::remove(copy);  // a link itself, never where it points
  Mark(ledgerPath, dir, name, placed ? kLedgerWhole : kLedgerCut);
  return placed;
}

RecordingRepair::~RecordingRepair() {
  if (m_helper) m_helper->kill();
}

void RecordingRepair::Run(const Helper& helper, const QString& ledger, const QString& folder) {
  if (m_running || folder.isEmpty()) return;
  // Set before the task is queued, so a second Run returns at once; cleared below when there is
  // nothing to repair, else by EndIfDone.
  m_running = true;
  QPointer<RecordingRepair> self(this);
  QThreadPool::globalInstance()->start([self, helper, ledger, folder] {
    QStringList names;
    std::vector<int> copies;
    {
      std::lock_guard<std::mutex> lk(LedgerLock());
      names = RepairCandidates(ledger, folder, static_cast<int>(words::kMostRepairs));
      // Each copy made here and handed over open: the helper writes in no folder.
      const QString dir = QDir(folder).absolutePath();
      for (int i = 0; i < names.size(); ++i) {
        const int fd = ::open(QFile::encodeName(dir + QLatin1Char('/') + RepairCopyName(names[i])).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0) {
          // names and copies must keep the same length and order. If the third of five cannot be
          // made, the first two go on; if the first fails, the run ends with finished(0).
          names = names.mid(0, i);
          break;
        }
        copies.push_back(fd);
      }
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, helper, ledger, folder, names, copies] {
          // These descriptors have no other owner until Launch takes them, so they are closed here
          // when the object is gone.
          if (!self || names.isEmpty()) {
            for (const int fd : copies) ::close(fd);
          }
          if (!self) return;
          if (!names.isEmpty()) return self->Launch(helper, ledger, folder, names, copies);
          self->m_running = false;
          emit self->finished(0);
        },
        Qt::QueuedConnection);
  });
}

// The helper answers for each name in turn; one it died on (or ran out of time on) is
// marked cut, so that no start tries it again. Those after it wait for the next run.
void RecordingRepair::Launch(const Helper& helper, const QString& ledger, const QString& folder, const QStringList& names,
                             const std::vector<int>& copies) {
  m_repaired = m_settling = 0;
  m_ended = false;
  auto* process = new QProcess(this);
  m_helper = process;
  process->setStandardErrorFile(QProcess::nullDevice());
  process->setProcessEnvironment(helper.environment);
  process->setChildProcessModifier([copies] {
    ChildDupAll(copies.data(), static_cast<int>(copies.size()), 6);
    ChildYields();
  });
  auto waiting = std::make_shared<QStringList>(names);
  auto begun = std::make_shared<bool>(false);  // within its walls: what ends it now is a file's doing
  QPointer<RecordingRepair> self(this);
  const auto settle = [self, ledger, folder](const QString& name, const QString& outcome) {
    // Counted before the task is queued: otherwise the process could end and finished go out with
    // a verdict still unwritten.
    ++self->m_settling;
    QThreadPool::globalInstance()->start([self, ledger, folder, name, outcome] {
      bool placed;
      {
        std::lock_guard<std::mutex> lk(LedgerLock());
        placed = SettleRepair(ledger, folder, name, outcome);
      }
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, placed] {
            if (!self) return;
            --self->m_settling;
            if (placed) ++self->m_repaired;
            self->EndIfDone();
          },
          Qt::QueuedConnection);
    });
  };
  connect(process, &QProcess::readyReadStandardOutput, this, [process, waiting, begun, settle] {
    while (process->canReadLine()) {
      const QString line = QString::fromUtf8(process->readLine(512)).trimmed();
      if (line.startsWith(QStringLiteral("sandbox "))) *begun = true;
      // With A and B waiting, a "made" for B is passed over while A is first; a "made" for A
      // settles A, and then B's turn comes.
      static const QRegularExpression said(QLatin1Char('^') + QString::fromLatin1(video::words::kRepair.data(), static_cast<qsizetype>(video::words::kRepair.size())) + QStringLiteral("(whole|made|failed) (\\S+)$"));
      const QRegularExpressionMatch m = said.match(line);
      // Only what was asked, once each, in its turn.
      if (!m.hasMatch() || waiting->isEmpty() || waiting->first() != m.captured(2)) continue;
      waiting->removeFirst();
      settle(m.captured(2), m.captured(1));
    }
    if (process->bytesAvailable() > 4096) process->readAll();
  });
  connect(process, &QProcess::finished, this, [this, process, waiting, begun, settle] {
    // (A helper that could not enter its walls blames no file.)
    if (*begun && !waiting->isEmpty()) settle(waiting->first(), QStringLiteral("failed"));
    process->deleteLater();
    // m_settling is already raised by the settle above, so EndIfDone waits for that last verdict.
    m_ended = true;
    EndIfDone();
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
    // A crash is followed by finished, a failed start is not, so the run is ended here. No name is
    // marked, and the next run can take them again.
    if (e != QProcess::FailedToStart) return;
    process->deleteLater();
    m_ended = true;
    EndIfDone();
  });
  // A segment's copy takes seconds; a run of them, never this long.
  QTimer::singleShot(10 * 60 * 1000, process, [process] { process->kill(); });
  QStringList arguments{QStringLiteral("--repair"), QDir(folder).absolutePath()};
  arguments << names << QStringLiteral("--sandbox") << helper.sandbox;
  process->start(helper.path, arguments);
  for (const int fd : copies) ::close(fd);
}

// Reached from the process's end and from each settled verdict. It passes once per run, since
// m_running falls before the signal, and a slot on finished may call Run again.
void RecordingRepair::EndIfDone() {
  if (!m_ended || m_settling > 0 || !m_running) return;
  m_running = false;
  emit finished(m_repaired);
}

}  // namespace video
