#include "VideoSource.h"

#include "HelperLines.h"
#include "ChildSide.h"
#include "FrameShare.h"
#include "KernelWalls.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <csignal>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What is read from the helper in one turn: a flood of lines costs a turn at most.
constexpr qint64 kReadPerTurn = 16 * 1024;
constexpr qint64 kMostOutputPerS = 64 * 1024;
constexpr int kLongestBackoffS = 8;

}  // namespace

using video::LineOf;

VideoSource::VideoSource(QString helper, QObject* parent) : QObject(parent), m_helperPath(std::move(helper)) {
  m_watch.setInterval(100);
  connect(&m_watch, &QTimer::timeout, this, [this] { Watch(); });
  m_fitTimer.setSingleShot(true);
  m_fitTimer.setInterval(50);
  connect(&m_fitTimer, &QTimer::timeout, this, [this] { TellFit(); });
  connect(&m_frames, &video::FrameReceiver::copied, this, [this] {
    video::FrameReceiver::Copied c = m_frames.Take();
    if (!c.picture.isNull()) Take(std::move(c.picture), std::move(c.shown), c.receivedUs, c.fileUs);
  });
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
  if (m_snapshotMemfd < 0) m_snapshotMemfd = video::FrameReceiver::SealedMemory("zelk-snapshot", video::kSnapshotBytes);
  if (m_snapshotMemfd < 0 || !m_frames.Ready()) {
    Lost(State::Failed, QString::fromLocal8Bit(std::strerror(errno)));
    return;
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
  m_frames.HandPipe(-1);
  SetState(State::Stopped);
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

void VideoSource::SetShownSize(QSize size) {
  m_frames.SetShownSize(size);
  if (m_helper) m_fitTimer.start();
}

void VideoSource::TellFit() {
  const QSize size = m_frames.ShownSize();
  // A resize while the whole picture is wanted waits for it: told now, the helper would
  // never send the whole, and the snapshot would fail.
  if (m_wholeWanted) return;
  if (!m_helper || size == m_toldFit || size.width() < 16 || size.height() < 16) return;
  m_toldFit = size;
  // A few bytes into a pipe the helper reads at once; QProcess buffers, never blocks.
  m_helper->write(LineOf(video::words::Fit(size.width(), size.height())));
}

// A picture the receiver copied, taken on this thread.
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
