// The stream recorded by its helper: the panel's word to it, the segments' files made
// here and handed over, their names and starts, the limit's trim over the panel's own
// ledger, and the repair of what a kill cut off. A helper started again goes on into a
// new segment; one that ends keeps what it wrote.
#pragma once

#include "RecordingRepair.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <map>
#include <string>

class QTimer;

namespace video {

class HelperProcess;
class SegmentFiles;
struct Notice;

class StreamRecording : public QObject {
  Q_OBJECT

 public:
  struct State {
    bool on = false;      // a segment is being written
    bool wanted = false;  // asked for and not ended by a fault
    QString segment;      // the newest segment's file name in the folder
    qint64 segmentStartUs = 0;  // its first picture on the steady clock (NowUs)
    quint64 bytes = 0, dropped = 0;  // since Record(true), over every helper
    QString ended;  // "full", "write", "folder": why the helper ended it; empty otherwise
    // The panel's recordings on the disk, as the last trim found them (when `bytes` was
    // onDiskAtBytes); OnDisk() goes on from there.
    quint64 onDiskBytes = 0, onDiskAtBytes = 0;
    quint64 OnDisk() const { return onDiskBytes + (bytes > onDiskAtBytes ? bytes - onDiskAtBytes : 0); }
  };
  static constexpr int kFilesAhead = 2;  // files the helper holds ahead of its need

  // `helper`: the one that records, while there is one.
  explicit StreamRecording(HelperProcess& helper, QObject* parent = nullptr);

  // Where and how much (an empty folder: nothing is recorded); `repairWith`: how a helper
  // that repairs is started.
  void Configure(const QString& folder, quint64 limit, const RecordingRepair::Helper& repairWith);
  const QString& Folder() const { return m_folder; }
  const State& Current() const { return m_state; }
  void Record(bool on);
  // Nothing more is wanted (the view closes).
  void Stop();
  void LineRow(qint64 steadyUs, const std::string& csv, const std::string& text);

  // A helper is about to start: what a kill cut off is repaired, and the descriptor its
  // files come on is made (handed over as its 6, closed by the caller), or -1.
  int HelperStarting();
  void HelperStarted();
  // The helper has gone; whether it began a segment (to be let finish it).
  bool HelperGone();
  void Heard(const Notice& n);

  // What the limit removes: the oldest of the segments named in the ledger (this panel's
  // own) in `folder`, past `limit`, never `current`; husks of a kill too. `current` is
  // entered first if it has the recorder's name, of about `nowUtc`, and the file was made
  // since `helperSinceUtc` (the start of the helper that named it): a name is the
  // helper's word, the file's birth the panel's own look. Returns the bytes of the
  // ledger's segments left there.
  static quint64 TrimNow(const QString& ledgerPath, const QString& folder, quint64 limit, const QString& current, const QDateTime& nowUtc,
                         const QDateTime& helperSinceUtc);
  static QString Ledger();
  static bool SegmentNamed(const QString& name, const QDateTime& nowUtc);

 signals:
  void changed();

 private:
  void Trim(const QString& current);
  void Repair();

  HelperProcess& m_helper;
  QString m_folder;
  quint64 m_limit = 0;
  RecordingRepair::Helper m_repairWith;
  State m_state;
  quint64 m_recordedBefore = 0, m_droppedBefore = 0;  // by helpers that have ended
  SegmentFiles* m_files = nullptr;
  std::map<unsigned, qint64> m_segmentStarts;  // said begun, not yet named: their first pictures (NowUs)
  bool m_helperRecorded = false;  // the running helper began a segment
  QDateTime m_helperSinceUtc;     // when it was started
  // Segments a kill cut off given their index: at each helper's start, and again once a
  // segment cut off by the one before has settled.
  RecordingRepair* m_repair = nullptr;
  QTimer* m_repairAgain = nullptr;
};

}  // namespace video
