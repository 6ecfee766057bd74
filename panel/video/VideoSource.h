// A stream's pictures, from the helper process (zelk-video) that receives and decodes
// it: the helper is started, watched and started again here; the pictures come through
// a shared memory (FrameReceiver), its words through a pipe (HelperProcess), and what
// it says goes to the part it is for (snapshots, recording, review). Nothing from the
// stream is parsed in this process but the helper's short lines.
#pragma once

#include "FrameReceiver.h"
#include "HelperProcess.h"
#include "HelperSnapshots.h"
#include "HelperWords.h"
#include "LoginProbe.h"
#include "ReviewControl.h"
#include "SteadyClock.h"  // the times it gives (NowUs)
#include "StreamRecording.h"
#include "VideoAddress.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VideoSource : public QObject {
  Q_OBJECT

 public:
  enum class State { Stopped, Connecting, Playing, NoSignal, Reconnecting, Failed };

  struct Options {
    bool tcp = false;  // RTSP over TCP only
    int jitterMs = 0;  // 0, 50 or 200
    QString ca;        // rtsps: the authority a camera's certificate is checked against ([tls] ca); the system's when empty
    // The helper's sandbox: off; auto (what the kernel offers, the rest said); required
    // (no decoding without all of it).
    enum class Sandbox { Off, Auto, Required } sandbox = Sandbox::Auto;
    // Where recordings go (the helper may write there and nowhere else); none: the
    // stream cannot be recorded. A segment is a file of that many seconds at most.
    QString recordDir;
    int recordSegmentS = 600;
    // ...or of this many bytes, whichever comes first (the helper keeps it well below
    // what it may write to one file).
    quint64 recordSegmentBytes = 48ull << 20;  // kSegmentBytes
    quint64 recordLimitBytes = 20ull << 30;  // the oldest segments go past it
  };

  // `helper`: the zelk-video program.
  VideoSource(QString helper, QObject* parent = nullptr);
  ~VideoSource() override;

  // A user and password for a camera that asks: they reach the helper on its standard
  // input, never its command line or environment.
  struct Credentials {
    QString user, password;
    bool Given() const { return !user.isEmpty(); }
  };
  void Start(const video::VideoAddress& address, const Options& options, const Credentials& credentials = {});
  const video::VideoAddress& Address() const { return m_address; }
  void Stop();

  // A recording played back by a helper of its own (the same walls, reading that file
  // and its rows only): it opens paused at its first picture. Never restarted: a helper
  // that ends leaves the source Failed.
  void StartReview(const QString& file, const Options& options);
  bool Reviewing() const { return m_review.Reviewing(); }
  void Play();
  void Pause();
  void Step();           // one picture on, paused
  void Seek(qint64 us);  // to the picture shown at that time of the file
  using Review = video::ReviewControl::State;
  static constexpr qint64 kCutUs = video::ReviewControl::kCutUs;
  const Review& ReviewState() const { return m_review.Current(); }
  // The file's rows of the line, once the helper has read them (rowsChanged); shared, so
  // that work on them off the window thread copies nothing.
  using RowList = video::ReviewControl::RowList;
  const std::vector<video::ReviewRow>& Rows() const { return *m_review.Rows(); }
  RowList SharedRows() const { return m_review.Rows(); }
  // The shown picture's time in the file (review), or -1.
  qint64 PictureFileUs() const { return m_fileUs; }

  State CurrentState() const { return m_state; }
  // Failed for a reason that will not mend by waiting (a password, a wrong path, a codec,
  // a refused connection): not tried again until Start. None otherwise.
  video::Fault CurrentFault() const { return m_fault; }
  QString FaultDetail() const { return m_faultDetail; }  // a codec's name
  int ReconnectInS() const;       // Reconnecting: when
  QString LastError() const { return m_error; }
  // As it came: fitted by the helper to the size shown (SetShownSize), or the stream's
  // own size before the helper knows that.
  const QImage& Picture() const { return m_picture; }
  QSize SourceSize() const { return m_sourceSize; }  // the stream's, as decoded
  // The same made to fit the size the view shows it at (SetShownSize), or null.
  const QImage& Shown() const { return m_shown; }
  void SetShownSize(QSize size);
  // The next picture at the stream's own size (bounded by the slots), for a snapshot: the
  // helper is asked for it, then told the shown size again. A null picture when none
  // comes within kWholeMs.
  void GrabWhole(std::function<void(QImage)> then);
  static constexpr int kWholeMs = video::HelperSnapshots::kWholeMs;
  // A stream larger than the slots: the helper PNG-encodes the next picture at its own
  // size into the snapshot memory and this writes it to `path` (off the window thread);
  // `then` says whether it was written, within kHelperSnapshotMs: longer than the
  // helper's own bound on the encoding (10 s), so that its answer is never too late.
  static constexpr int kHelperSnapshotMs = video::HelperSnapshots::kHelperSnapshotMs;
  bool LargerThanSlots() const;
  void SnapshotByHelper(const QString& path, std::function<void(bool)> then);
  qint64 PictureReceivedUs() const { return m_receivedUs; }  // steady clock, µs
  double FramesPerSecond() const { return m_fps; }
  qint64 HelperPid() const { return m_helper.Pid(); }
  // What the running helper's sandbox lacks, as its words ("landlock-net"); empty when it
  // is whole or off. SandboxOff: the helper runs without one.
  QString SandboxMissing() const { return m_sandboxMissing; }
  bool SandboxOff() const { return m_sandboxOff; }
  // The last helper was ended by its sandbox for a call it may not make (until a
  // helper plays again); how many were since Start.
  bool EndedBySandbox() const { return m_endedBySandbox; }
  int SandboxEndings() const { return m_sandboxEndings; }

  // The stream as received into Options::recordDir, by the helper: a helper started
  // again goes on into a new segment. Ended by the helper for a full disk or a write
  // that failed (`ended` says which; recordingChanged), never at the picture's cost.
  void Record(bool on);
  using Recording = video::StreamRecording::State;
  const Recording& RecordingState() const { return m_recording.Current(); }
  // A row of the traffic record for the recording (its subtitles and CSV), made at
  // `steadyUs` on the monotonic clock; nothing unless a segment is being written. Cheap:
  // a line to the helper, dropped if the helper is not keeping up.
  void LineRow(qint64 steadyUs, const std::string& csv, const std::string& text);

  // What the limit removes: the oldest of the segments named in the ledger (this panel's
  // own) in `folder`, past `limit`, never `current`; husks of a kill too. `current` is
  // entered first if it has the recorder's name, of about `nowUtc`, and the file was made
  // since `helperSinceUtc` (the start of the helper that named it): a name is the
  // helper's word, the file's birth the panel's own look. Returns the bytes of the
  // ledger's segments left there.
  static quint64 TrimRecordingsNow(const QString& ledgerPath, const QString& folder, quint64 limit, const QString& current, const QDateTime& nowUtc,
                                   const QDateTime& helperSinceUtc) {
    return video::StreamRecording::TrimNow(ledgerPath, folder, limit, current, nowUtc, helperSinceUtc);
  }
  static QString RecordingsLedger() { return video::StreamRecording::Ledger(); }
  static bool SegmentNamed(const QString& name, const QDateTime& nowUtc) { return video::StreamRecording::SegmentNamed(name, nowUtc); }
  // The least a limit may be: one segment.
  static constexpr quint64 kSegmentBytes = 48ull << 20;

  // What a helper is started with: the variables decoding needs, none of the panel's
  // others (a taken-over decoder reads its own environment).
  static QProcessEnvironment HelperEnvironment() { return video::HelperProcess::Environment(); }
  static QString SandboxWord(Options::Sandbox sandbox);
  // What the sandbox lacks, and in one sentence what a decoder taken over could then do.
  static QString SandboxLacksText(const QString& missing, bool english);
  // A helper that recorded, let go, finishes its segment for at most this long; at the
  // program's end these are awaited (AwaitEndingHelpers), for no event loop runs then.
  static constexpr int kFinishMs = video::HelperProcess::kFinishMs;
  static void AwaitEndingHelpers() { video::HelperProcess::AwaitEnding(); }
  // No picture for this long is "no signal"; a helper that connects takes at most this.
  static constexpr int kNoSignalMs = 2000;
  static constexpr int kConnectMs = 6000;
  // How many probes have been asked since Start (tests).
  int ProbesAsked() const { return m_probesAsked; }

 signals:
  void pictureChanged();
  void stateChanged();
  void recordingChanged();
  void reviewChanged();
  void rowsChanged();

 private:
  void Launch();
  void LetHelperGo(bool orderly = false);
  void Said(const video::Notice& n);
  void Fail(video::Fault fault, const QString& detail);
  void ConfirmLoginAsked();
  QStringList SourceArguments() const;
  QByteArray CredentialsWord() const;
  void ProbeAnswered(const QString& answer);
  void TellFit();
  void Take(QImage picture, QImage shown, qint64 receivedUs, qint64 fileUs);
  void Begin();
  void Watch();
  // `orderly`: a helper that recorded finishes its segment first (not one gone wrong).
  void Lost(State why, const QString& error = {}, bool orderly = true);
  void SetState(State s);
  // The running helper, when it plays: snapshots are asked of it.
  video::HelperProcess* PlayingHelper();

  QString m_helperPath;
  video::VideoAddress m_address;
  Options m_options;
  Credentials m_credentials;
  bool m_running = false;
  video::HelperProcess m_helper;
  video::FrameReceiver m_frames;  // the pictures' memory and the copier thread
  video::HelperSnapshots m_snapshots;
  video::StreamRecording m_recording{m_helper};
  video::ReviewControl m_review{m_helper};
  video::LoginProbe m_probe;
  QString m_reviewFile;
  QString m_sandboxMissing;
  bool m_sandboxOff = false;
  bool m_endedBySandbox = false;
  int m_sandboxEndings = 0;
  int m_probesAsked = 0;
  QTimer m_watch;
  QElapsedTimer m_sinceStart, m_sinceFrame;
  qint64 m_reconnectAtMs = 0;
  int m_backoffS = 1;
  State m_state = State::Stopped;
  QString m_error;
  video::Fault m_fault = video::Fault::None;
  bool m_playedSinceStart = false;
  QString m_faultDetail;
  QImage m_picture, m_shown;
  QSize m_sourceSize;
  QSize m_toldFit;  // the last size told to the helper
  QTimer m_fitTimer;  // a resize tells the helper once it settles
  qint64 m_receivedUs = 0;
  qint64 m_fileUs = -1;
  double m_fps = 0;
  int m_framesThisSecond = 0;
  QElapsedTimer m_fpsWindow;
};
