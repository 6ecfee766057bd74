// The panel's recordings as its ledger names them (beside its settings, out of the
// helper's reach), and their repair: a segment a kill cut off has no index, so a player
// guesses its length and cannot seek in it; a helper of its own copies it whole and the
// panel puts the copy in its place.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace video {

// A ledger line: the folder, a tab, the segment's name (in the order begun); then, once
// known, a tab and what became of it: "whole" (it has its index, or was given one), or
// "cut" (a repair failed: not tried again).
struct LedgerLine {
  QString folder, name, mark;
  static LedgerLine Parse(const QString& line);
};
inline constexpr char kLedgerWhole[] = "whole";
inline constexpr char kLedgerCut[] = "cut";

// Held by whoever reads or writes the ledger: the trim and the repair, on pool threads.
std::mutex& LedgerLock();

// The ledger's segments in `folder` not yet known whole, and not written to in the last
// half minute (one being recorded is never a candidate): at most `most`, oldest first.
QStringList RepairCandidates(const QString& ledgerPath, const QString& folder, int most);
// The helper's word on `name` in `folder` ("whole", "made", "failed") carried out: a
// copy made takes the segment's place and is sealed; the ledger says what became of it.
// True when a copy was put in place.
bool SettleRepair(const QString& ledgerPath, const QString& folder, const QString& name, const QString& outcome);
// The copy of `name`, made by the panel and handed to the helper (hidden, and not of a
// segment's form).
QString RepairCopyName(const QString& name);

class RecordingRepair : public QObject {
  Q_OBJECT

 public:
  explicit RecordingRepair(QObject* parent = nullptr) : QObject(parent) {}
  ~RecordingRepair() override;
  // The zelk-video program, what it is started with, and its --sandbox word.
  struct Helper {
    QString path;
    QProcessEnvironment environment;
    QString sandbox;
  };
  // Looks for cut-off segments of `folder` in the ledger at `ledger` on a pool thread
  // and, if any, repairs them with `helper` --repair; one run at a time, ended if it
  // takes longer than a segment's copy could.
  void Run(const Helper& helper, const QString& ledger, const QString& folder);
  bool Running() const { return m_running; }

 signals:
  // A run has ended; `repaired` of its segments were given their index.
  void finished(int repaired);

 private:
  void Launch(const Helper& helper, const QString& ledger, const QString& folder, const QStringList& names, const std::vector<int>& copies);
  void EndIfDone();

  bool m_running = false;
  QPointer<QProcess> m_helper;
  int m_repaired = 0, m_settling = 0;  // settling: the helper's words not yet carried out
  bool m_ended = false;
};

}  // namespace video
