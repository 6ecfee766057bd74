// One decoding helper (zelk-video) as a process: started with its descriptors, its
// environment and its first words; what it says read a line at a time, bounded; let go
// (asked to end, then killed) without ever being waited for on the window thread.
#pragma once

#include "HelperWords.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QElapsedTimer>
#include <string_view>
#include <utility>
#include <vector>

namespace video {

// Forgotten by `owner`: under the application until it has ended, then deleted (a running
// QProcess destroyed waits for its child, on this thread, up to 30 s for one stuck in a
// driver). Returns it while it still runs, to be ended; null once done with.
QProcess* Abandon(QProcess* process, QObject* owner);

class HelperProcess : public QObject {
  Q_OBJECT

 public:
  // The descriptors it gets as its 3 to 6; `files` may be -1 (nothing to record).
  struct Descriptors {
    int memory = -1, frames = -1, snapshots = -1, files = -1;
  };
  explicit HelperProcess(QObject* parent = nullptr);
  ~HelperProcess() override;

  // `first`: written before anything else (a login), buffered until it runs.
  void Start(const QString& program, const QStringList& arguments, const Descriptors& fds, const QByteArray& first);
  bool Running() const { return m_process != nullptr; }
  qint64 Pid() const { return m_process ? m_process->processId() : 0; }
  // A word to it, as a line; buffered by QProcess, never blocking. Nothing without one.
  void Tell(std::string_view word);
  void Write(const char* data, qint64 size);
  // What it has not read yet.
  qint64 Behind() const { return m_process ? m_process->bytesToWrite() : 0; }
  // Forgotten here at once. `finishFirst`: asked to end (a segment it records gets its
  // index) and killed kFinishMs later; else killed now.
  void LetGo(bool finishFirst);

  // What a helper is started with: the variables decoding needs, none of the panel's
  // others (a taken-over decoder reads its own environment).
  static QProcessEnvironment Environment();
  static constexpr int kFinishMs = 2000;
  // At the program's end, when no event loop runs their timers: each let go is awaited
  // until its time (one killed is only reaped).
  static void AwaitEnding();
  static void AwaitAtEnd(QProcess* process, qint64 untilUs);

 signals:
  void said(const video::Notice& notice);
  // It said more than a helper does: gone wrong, to be ended as a crash is.
  void flooded();
  // It ended by itself; `bySandbox`: for a call its sandbox refuses.
  void ended(bool bySandbox);
  void failedToStart(const QString& why);

 private:
  void Read();
  static std::vector<std::pair<QPointer<QProcess>, qint64>>& Ending();

  QProcess* m_process = nullptr;
  QByteArray m_pending;  // a line it has not finished
  QElapsedTimer m_outputSecond;  // what it said on standard output this second
  qint64 m_outputBytes = 0;
};

}  // namespace video
