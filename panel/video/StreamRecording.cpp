#include "StreamRecording.h"

#include "ConfigFolder.h"
#include "HelperProcess.h"
#include "HelperWords.h"
#include "SegmentFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

#include <cstdlib>
#include <mutex>

namespace video {

StreamRecording::StreamRecording(HelperProcess& helper, QObject* parent) : QObject(parent), m_helper(helper) {
  m_files = new SegmentFiles(Ledger(), this);
  // A segment is on once its file has its name: the name and its start go together.
  connect(m_files, &SegmentFiles::named, this, [this](unsigned number, const QString& name) {
    const auto start = m_segmentStarts.find(number);
    if (start == m_segmentStarts.end()) return;
    m_state.on = m_state.wanted;
    m_state.segmentStartUs = start->second;
    m_segmentStarts.erase(start);
    m_state.segment = name;
    Trim(name);
    emit changed();
  });
  connect(m_files, &SegmentFiles::folderFailed, this, [this] {
    if (!m_state.wanted) return;
    m_state.on = m_state.wanted = false;
    m_state.ended = QStringLiteral("folder");
    m_helper.Tell(words::kRecordStop);
    emit changed();
  });
}

void StreamRecording::Configure(const QString& folder, quint64 limit, const RecordingRepair::Helper& repairWith) {
  m_folder = folder;
  m_limit = limit;
  m_repairWith = repairWith;
}

void StreamRecording::Record(bool on) {
  if (m_folder.isEmpty() || on == m_state.wanted) return;
  if (on) {
    m_state = State{};
    m_recordedBefore = m_droppedBefore = 0;
  }
  m_state.wanted = on;
  if (on && m_helper.Running()) m_files->Offer(kFilesAhead);
  m_helper.Tell(on ? words::kRecordStart : words::kRecordStop);
  emit changed();
}

void StreamRecording::Stop() {
  if (!m_state.wanted) return;  // a closed view records nothing
  m_state.wanted = false;
  emit changed();
}

void StreamRecording::LineRow(qint64 steadyUs, const std::string& csv, const std::string& text) {
  // A helper that does not read is not given more than this to hold for it.
  constexpr qint64 kBehind = 1 << 20;
  if (!m_state.on || !m_helper.Running() || m_helper.Behind() > kBehind) return;
  const std::string word = LineRowWord(steadyUs, csv, text);
  if (!word.empty()) m_helper.Write(word.data(), static_cast<qint64>(word.size()));
}

int StreamRecording::HelperStarting() {
  Repair();
  m_helperSinceUtc = QDateTime::currentDateTimeUtc();
  m_segmentStarts.clear();
  return m_folder.isEmpty() ? -1 : m_files->Begin(m_folder);
}

void StreamRecording::HelperStarted() {
  if (!m_state.wanted) return;
  m_files->Offer(kFilesAhead);
  m_helper.Tell(words::kRecordStart);
}

bool StreamRecording::HelperGone() {
  m_recordedBefore = m_state.bytes;
  m_droppedBefore = m_state.dropped;
  if (m_state.on) {
    m_state.on = false;
    emit changed();
  }
  const bool recorded = std::exchange(m_helperRecorded, false);
  m_files->End();
  // Its last segment is finished (or finishing, through a descriptor it holds): sealed
  // with the rest.
  if (recorded && !m_folder.isEmpty()) Trim(QString());
  return recorded;
}

void StreamRecording::Heard(const Notice& n) {
  if (n.kind != Notice::Kind::Record) return;
  if (n.text == "segment") {
    // On (and the folder trimmed) once the file has its name.
    m_helperRecorded = true;
    const unsigned number = QString::fromStdString(n.detail).toUInt();
    if (m_segmentStarts.size() < 64) m_segmentStarts[number] = static_cast<qint64>(n.bytes);
    m_files->Began(number, QDateTime::currentDateTimeUtc());
    m_files->Offer(kFilesAhead);
  } else if (n.text == "bytes") {
    m_state.bytes = m_recordedBefore + n.bytes;
    m_state.dropped = m_droppedBefore + n.dropped;
  } else if (n.text == "off") {
    m_state.on = false;
    if (n.detail != "stopped") {
      m_state.wanted = false;
      m_state.ended = QString::fromStdString(n.detail);
    }
  }
  emit changed();
}

// Past the limit, the oldest segments go (the helper may make files, not remove them),
// on a pool thread: a folder on a slow disk holds up nothing. So do the husks a kill
// can leave: a segment begun just before it, with no picture in it. Only what this
// panel recorded is ever removed: its segments are named in a ledger of its own (beside
// its settings, out of the helper's reach), never found by listing the folder, where
// clips and the operator's own files stand too. A name the helper says is taken only in
// the recorder's form and of about now.
void StreamRecording::Trim(const QString& current) {
  QPointer<StreamRecording> self(this);
  const quint64 bytesAsked = m_state.bytes;
  const QDateTime since = m_helperSinceUtc;
  const QString folder = m_folder;
  const quint64 limit = m_limit;
  QThreadPool::globalInstance()->start([self, folder, limit, current, bytesAsked, since] {
    std::lock_guard<std::mutex> lk(LedgerLock());
    const quint64 onDisk = TrimNow(Ledger(), folder, limit, current, QDateTime::currentDateTimeUtc(), since);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, onDisk, bytesAsked] {
          if (!self) return;
          self->m_state.onDiskBytes = onDisk;
          self->m_state.onDiskAtBytes = bytesAsked;
          emit self->changed();
        },
        Qt::QueuedConnection);
  });
}

void StreamRecording::Repair() {
  if (m_folder.isEmpty()) return;
  if (!m_repair) {
    m_repair = new RecordingRepair(this);
    m_repairAgain = new QTimer(this);
    m_repairAgain->setSingleShot(true);
    m_repairAgain->setInterval(45000);
    connect(m_repairAgain, &QTimer::timeout, this, [this] {
      if (!m_folder.isEmpty()) m_repair->Run(m_repairWith, Ledger(), m_folder);
    });
  }
  m_repair->Run(m_repairWith, Ledger(), m_folder);
  m_repairAgain->start();
}

QString StreamRecording::Ledger() { return QString::fromStdString(settings::ConfigFolder()) + QStringLiteral("/recorded"); }

bool StreamRecording::SegmentNamed(const QString& name, const QDateTime& nowUtc) {
  static const QRegularExpression form(QStringLiteral("^(\\d{8}-\\d{6})(-\\d{1,2})?\\.mkv$"));
  const QRegularExpressionMatch m = form.match(name);
  if (!m.hasMatch()) return false;
  QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
  at.setTimeZone(QTimeZone::utc());
  return at.isValid() && std::abs(at.secsTo(nowUtc)) <= 86400;
}

quint64 StreamRecording::TrimNow(const QString& ledgerPath, const QString& folder, quint64 limit, const QString& current,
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
    const LedgerLine l = LedgerLine::Parse(line);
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

}  // namespace video
