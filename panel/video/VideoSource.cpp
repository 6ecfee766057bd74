#include "VideoSource.h"

#include "FrameShare.h"
#include "HelperLines.h"
#include "KernelWalls.h"
#include "Texts.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kLongestBackoffS = 8;

}  // namespace

using video::Bytes;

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
  connect(&m_helper, &video::HelperProcess::said, this, &VideoSource::Said);
  connect(&m_helper, &video::HelperProcess::flooded, this, [this] { Lost(State::Reconnecting, QStringLiteral("the helper said too much"), false); });
  connect(&m_helper, &video::HelperProcess::ended, this, [this](bool bySandbox) {
    if (bySandbox) {
      m_endedBySandbox = true;
      ++m_sandboxEndings;
    }
    if (m_running) Lost(Reviewing() ? State::Failed : State::Reconnecting, m_error);
  });
  connect(&m_helper, &video::HelperProcess::failedToStart, this, [this](const QString& why) {
    if (m_running) Lost(State::Failed, why);
  });
  connect(&m_probe, &video::LoginProbe::answered, this, &VideoSource::ProbeAnswered);
  connect(&m_snapshots, &video::HelperSnapshots::fitAgain, this, &VideoSource::TellFit);
  connect(&m_recording, &video::StreamRecording::changed, this, &VideoSource::recordingChanged);
  connect(&m_review, &video::ReviewControl::changed, this, &VideoSource::reviewChanged);
  connect(&m_review, &video::ReviewControl::rowsChanged, this, &VideoSource::rowsChanged);
}

VideoSource::~VideoSource() { Stop(); }

void VideoSource::Start(const video::VideoAddress& address, const Options& options, const Credentials& credentials) {
  Stop();
  m_address = address;
  m_address.user.clear();  // kept as credentials only
  m_address.password.clear();
  m_options = options;
  m_credentials = credentials;
  m_review.Begin(false);
  Begin();
}

void VideoSource::StartReview(const QString& file, const Options& options) {
  Stop();
  m_reviewFile = file;
  m_address = {};
  m_options = options;
  m_options.recordDir.clear();  // reviewing records nothing
  m_credentials = {};
  m_review.Begin(true);
  Begin();
}

void VideoSource::Begin() {
  if (m_snapshots.Memory() < 0 || !m_frames.Ready()) {
    Lost(State::Failed, QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  m_recording.Configure(m_options.recordDir, m_options.recordLimitBytes, {m_helperPath, HelperEnvironment(), SandboxWord(m_options.sandbox)});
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
  m_watch.start();
  Launch();
}

void VideoSource::Stop() {
  m_snapshots.Drop();  // the view is closing: nothing to hand a snapshot to
  m_running = false;
  m_watch.stop();
  m_probe.End();
  LetHelperGo(true);
  m_recording.Stop();
  m_frames.HandPipe(-1);
  SetState(State::Stopped);
}

void VideoSource::Launch() {
  m_probe.End();
  m_reconnectAtMs = 0;
  m_frames.ClearSlots();
  int frames[2] = {-1, -1};
  if (::pipe2(frames, O_CLOEXEC) != 0) {
    Lost(State::Reconnecting, QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  ::fcntl(frames[0], F_SETFL, O_NONBLOCK);
  const int files = m_recording.HelperStarting();
  // The shared memory is the helper's descriptor 3, the frame pipe its 4, the snapshot
  // memory its 5, the socket its recordings' files come on its 6.
  const video::HelperProcess::Descriptors fds{m_frames.MemoryFd(), frames[1], m_snapshots.Memory(), files};
  QStringList arguments = Reviewing() ? QStringList{QStringLiteral("--review"), m_reviewFile} : QStringList{QString::fromStdString(m_address.text)};
  arguments << SourceArguments();
  if (!Reviewing()) arguments << QStringLiteral("--jitter") << QString::number(m_options.jitterMs);
  if (files >= 0)
    arguments << QStringLiteral("--record") << QStringLiteral("--record-segment") << QString::number(m_options.recordSegmentS)
              << QStringLiteral("--record-segment-bytes") << QString::number(m_options.recordSegmentBytes);
  m_sandboxMissing.clear();
  m_sandboxOff = false;
  m_toldFit = m_frames.ShownSize();
  if (m_toldFit.width() >= 16 && m_toldFit.height() >= 16)
    arguments << QStringLiteral("--fit") << QStringLiteral("%1x%2").arg(m_toldFit.width()).arg(m_toldFit.height());
  m_error.clear();
  m_sinceStart.start();
  m_sinceFrame.invalidate();
  SetState(State::Connecting);
  m_helper.Start(m_helperPath, arguments, fds, CredentialsWord());
  ::close(frames[1]);  // the helper's alone: its end is the pipe's end
  if (files >= 0) ::close(files);
  m_frames.HandPipe(frames[0]);
  m_recording.HelperStarted();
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

// Read by the helper before anything else.
QByteArray VideoSource::CredentialsWord() const {
  if (!m_credentials.Given()) return {};
  return Bytes(video::words::kAuth) + m_credentials.user.toUtf8().toHex() + ' ' + m_credentials.password.toUtf8().toHex() + '\n';
}

// Ended at once; one that recorded is let finish its segment (asked to end, killed
// kFinishMs later) when `orderly`, so that the segment gets its index.
void VideoSource::LetHelperGo(bool orderly) {
  if (!m_helper.Running()) return;
  m_snapshots.HelperGone();
  const bool recorded = m_recording.HelperGone();
  m_helper.LetGo(orderly && recorded);
}

void VideoSource::Said(const video::Notice& n) {
  using Kind = video::Notice::Kind;
  if (n.kind == Kind::Source) m_sourceSize = QSize(n.width, n.height);
  m_recording.Heard(n);
  m_review.Heard(n, m_fileUs, m_snapshots.Memory());
  m_snapshots.Heard(n);
  if (n.kind == Kind::Sandbox) {
    m_sandboxOff = n.text == "off";
    m_sandboxMissing = QString::fromStdString(n.detail);
  }
  if (n.kind == Kind::Error) m_error = QString::fromUtf8(n.text.c_str()).left(200);
  if (n.kind == Kind::Fault) {
    const video::Fault fault = video::FaultNamed(n.text);
    // A camera that played and then refuses or misses its path is rebooting: lost, and
    // tried again, as a stream cut off is.
    if (m_playedSinceStart && (fault == video::Fault::Refused || fault == video::Fault::NotFound)) Lost(State::Reconnecting, QString());
    // A wall is missing only where it was required and this kernel lacks it: else the
    // helper lies (a decoder taken over would stop the view for good), and is another's
    // turn, as one that ended is.
    else if (fault == video::Fault::Sandbox && (m_options.sandbox != Options::Sandbox::Required || !video::KernelLacks(n.detail)))
      Lost(State::Reconnecting, QStringLiteral("the helper said its sandbox lacks what this kernel has"), false);
    else if (fault == video::Fault::Unauthorized && !Reviewing()) ConfirmLoginAsked();
    else Fail(fault, QString::fromStdString(n.detail));
    return;
  }
  if (n.kind == Kind::State && n.text == "ended" && !Reviewing()) Lost(State::Reconnecting, QStringLiteral("end of stream"));
}

void VideoSource::Watch() {
  if (m_fpsWindow.isValid() && m_fpsWindow.elapsed() >= 1000) {
    m_fps = m_framesThisSecond * 1000.0 / static_cast<double>(m_fpsWindow.restart());
    m_framesThisSecond = 0;
  }
  if (!m_running || (Reviewing() && m_helper.Running())) return;  // a paused review is silent
  if (m_helper.Running()) {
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
  ++m_probesAsked;
  SetState(State::Connecting);
  m_probe.Start(m_helperPath, QStringList{QString::fromStdString(m_address.text), QStringLiteral("--probe")} + SourceArguments(),
                HelperEnvironment(), CredentialsWord(), kConnectMs);
}

// `answer`: its line, or empty for none within kConnectMs (or the probe gone).
void VideoSource::ProbeAnswered(const QString& answer) {
  if (!m_running) return;
  if (answer == QString::fromStdString(video::words::FaultWord(video::Fault::Unauthorized))) return Fail(video::Fault::Unauthorized, QString());
  Lost(State::Reconnecting, answer.toLatin1() == Bytes(video::words::kProbeOk) ? QStringLiteral("the helper said the camera asked for a login; it did not")
                                                                 : QStringLiteral("the camera's answer to a login could not be learnt"),
       false);
}

void VideoSource::Fail(video::Fault fault, const QString& detail) {
  m_fault = fault;
  m_faultDetail = detail;
  m_error.clear();
  Lost(State::Failed);
}

int VideoSource::ReconnectInS() const {
  if (m_helper.Running() || m_reconnectAtMs <= 0) return 0;
  return static_cast<int>((m_reconnectAtMs - m_sinceStart.elapsed() + 999) / 1000);
}

void VideoSource::SetState(State s) {
  const bool changed = s != m_state;
  m_state = s;
  if (changed || s == State::NoSignal || s == State::Reconnecting) emit stateChanged();
}

void VideoSource::SetShownSize(QSize size) {
  m_frames.SetShownSize(size);
  if (m_helper.Running()) m_fitTimer.start();
}

void VideoSource::TellFit() {
  const QSize size = m_frames.ShownSize();
  // A resize while the whole picture is wanted waits for it: told now, the helper would
  // never send the whole, and the snapshot would fail.
  if (m_snapshots.WholeWanted()) return;
  if (!m_helper.Running() || size == m_toldFit || size.width() < 16 || size.height() < 16) return;
  m_toldFit = size;
  // A few bytes into a pipe the helper reads at once; QProcess buffers, never blocks.
  m_helper.Tell(video::words::Fit(size.width(), size.height()));
}

// A picture the receiver copied, taken on this thread.
void VideoSource::Take(QImage picture, QImage shown, qint64 receivedUs, qint64 fileUs) {
  if (!m_running || !m_helper.Running()) return;  // a helper given up on: its last picture is not news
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
  m_snapshots.PictureCame(m_picture, m_sourceSize);
  emit pictureChanged();
}

video::HelperProcess* VideoSource::PlayingHelper() { return m_helper.Running() && m_state == State::Playing ? &m_helper : nullptr; }

void VideoSource::GrabWhole(std::function<void(QImage)> then) {
  if (m_snapshots.GrabWhole(std::move(then), PlayingHelper())) m_toldFit = QSize(0, 0);
}

bool VideoSource::LargerThanSlots() const {
  return m_sourceSize.width() > video::kMaxWidth || m_sourceSize.height() > video::kMaxHeight;
}

void VideoSource::SnapshotByHelper(const QString& path, std::function<void(bool)> then) {
  // The helper shows the whole picture meanwhile: told the shown size again after.
  if (m_snapshots.ByHelper(path, std::move(then), PlayingHelper())) m_toldFit = QSize(0, 0);
}

void VideoSource::Record(bool on) { m_recording.Record(on); }

void VideoSource::LineRow(qint64 steadyUs, const std::string& csv, const std::string& text) { m_recording.LineRow(steadyUs, csv, text); }

void VideoSource::Play() { m_review.Play(); }
void VideoSource::Pause() { m_review.Pause(); }
void VideoSource::Step() { m_review.Step(); }
void VideoSource::Seek(qint64 us) { m_review.Seek(us); }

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
