// A stream's pictures, from the helper process (zelk-video) that receives and decodes
// it: the helper is started, watched and started again here; the pictures come through
// a shared memory, its words through a pipe. Nothing from the stream is parsed in this
// process but the helper's short lines.
#pragma once

#include "FrameReceiver.h"
#include "FrameShare.h"
#include "HelperWords.h"
#include "SteadyClock.h"
#include "RecordingRepair.h"
#include "SegmentFiles.h"
#include "ReviewRows.h"
#include "VideoAddress.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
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
  bool Reviewing() const { return m_review; }
  void Play();
  void Pause();
  void Step();           // one picture on, paused
  void Seek(qint64 us);  // to the picture shown at that time of the file
  struct Review {
    bool playing = false;
    bool ended = false;    // the last picture reached; Play starts again from the first
    qint64 lengthUs = 0;   // 0 while unknown
    qint64 cutAtUs = -1;   // its pictures end here, before the length its header gave
    bool noPicture = false;  // a file without one (a header only)
  };
  static constexpr qint64 kCutUs = 1000000;
  const Review& ReviewState() const { return m_reviewState; }
  // The file's rows of the line, once the helper has read them (rowsChanged); shared, so
  // that work on them off the window thread copies nothing.
  using RowList = std::shared_ptr<const std::vector<video::ReviewRow>>;
  const std::vector<video::ReviewRow>& Rows() const { return *m_rows; }
  RowList SharedRows() const { return m_rows; }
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
  static constexpr int kWholeMs = 5000;
  // A stream larger than the slots: the helper PNG-encodes the next picture at its own
  // size into the snapshot memory and this writes it to `path` (off the window thread);
  // `then` says whether it was written, within kHelperSnapshotMs: longer than the
  // helper's own bound on the encoding (10 s), so that its answer is never too late.
  static constexpr int kHelperSnapshotMs = 12000;
  bool LargerThanSlots() const;
  void SnapshotByHelper(const QString& path, std::function<void(bool)> then);
  qint64 PictureReceivedUs() const { return m_receivedUs; }  // steady clock, µs
  double FramesPerSecond() const { return m_fps; }
  qint64 HelperPid() const { return m_helper ? m_helper->processId() : 0; }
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
  struct Recording {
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
  const Recording& RecordingState() const { return m_recording; }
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
                                   const QDateTime& helperSinceUtc);
  static QString RecordingsLedger();
  static bool SegmentNamed(const QString& name, const QDateTime& nowUtc);
  // The least a limit may be: one segment.
  static constexpr quint64 kSegmentBytes = 48ull << 20;

  // What a helper is started with: the variables decoding needs, none of the panel's
  // others (a taken-over decoder reads its own environment).
  static QProcessEnvironment HelperEnvironment();
  static QString SandboxWord(Options::Sandbox sandbox);
  // What the sandbox lacks, and in one sentence what a decoder taken over could then do.
  static QString SandboxLacksText(const QString& missing, bool english);
  // A helper that recorded, let go, finishes its segment for at most this long; at the
  // program's end these are awaited (AwaitEndingHelpers), for no event loop runs then.
  static constexpr int kFinishMs = 2000;
  static constexpr int kFilesAhead = 2;  // recordings' files the helper holds ahead of its need
  static void AwaitEndingHelpers();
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
  static std::vector<std::pair<QPointer<QProcess>, qint64>>& EndingHelpers();
  void RecordSaid(const video::Notice& n);
  void TrimRecordings(const QString& folder, quint64 limit, const QString& current);
  void Fail(video::Fault fault, const QString& detail);
  void ConfirmLoginAsked();
  QStringList SourceArguments() const;
  void HandCredentials(QProcess& helper) const;
  void ProbeSaid();
  void ProbeAnswered(const QString& answer);
  void EndProbe();
  void TellFit();
  void OnOutput();
  void Take(QImage picture, QImage shown, qint64 receivedUs, qint64 fileUs);
  void Begin();
  void ReviewSaid(const video::Notice& n);
  void Tell(std::string_view word);
  void Watch();
  // `orderly`: a helper that recorded finishes its segment first (not one gone wrong).
  void Lost(State why, const QString& error = {}, bool orderly = true);
  void SetState(State s);

  QString m_helperPath;
  video::VideoAddress m_address;
  Options m_options;
  Credentials m_credentials;
  bool m_running = false;
  video::FrameReceiver m_frames;  // the pictures' memory and the copier thread
  int m_snapshotMemfd = -1;  // the helper's descriptor 5, kSnapshotBytes, sealed at its size
  QString m_snapshotPath;
  std::uint64_t m_snapshotNumber = 0;  // which snapshot a written file answers
  Recording m_recording;
  quint64 m_recordedBefore = 0, m_droppedBefore = 0;  // by helpers that have ended
  video::SegmentFiles* m_files = nullptr;  // the recordings' files, made here and handed over
  std::map<unsigned, qint64> m_segmentStarts;  // said begun, not yet named: their first pictures (NowUs)
  bool m_helperRecorded = false;  // the running helper began a segment
  QDateTime m_helperSinceUtc;     // when it was started
  QString m_sandboxMissing;
  bool m_sandboxOff = false;
  bool m_endedBySandbox = false;
  int m_sandboxEndings = 0;
  int m_probesAsked = 0;
  QProcess* m_helper = nullptr;
  // Segments a kill cut off given their index: at each helper's start, and again once a
  // segment cut off by the one before has settled.
  video::RecordingRepair* m_repair = nullptr;
  QTimer* m_repairAgain = nullptr;
  void Repair();
  video::RecordingRepair::Helper RepairHelper() const;
  // A helper that decodes nothing, asked whether the camera wants a login before that is
  // believed of the one that decodes (ConfirmLoginAsked).
  QProcess* m_probe = nullptr;
  QByteArray m_probeSaid;
  QTimer m_probeTimer;
  QByteArray m_pending;  // a line the helper has not finished
  QElapsedTimer m_outputSecond;  // what it said on standard output this second
  qint64 m_outputBytes = 0;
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
  std::function<void(QImage)> m_wholeWanted;
  QTimer m_wholeTimer;
  void WholeCame(const QImage& picture);
  void SnapshotSaid(bool ok);
  void SnapshotWritten(std::uint64_t bytes);
  std::function<void(bool)> m_snapshotDone;
  QTimer m_snapshotTimer;
  qint64 m_receivedUs = 0;
  qint64 m_fileUs = -1;
  bool m_review = false;
  QString m_reviewFile;
  Review m_reviewState;
  RowList m_rows = std::make_shared<const std::vector<video::ReviewRow>>();
  std::uint64_t m_rowsAsked = 0;  // which helper's rows a pool thread reads
  std::uint64_t m_lastSeq[8] = {};
  double m_fps = 0;
  int m_framesThisSecond = 0;
  QElapsedTimer m_fpsWindow;
};
