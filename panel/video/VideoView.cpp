#include "VideoView.h"

#include "FileDialogs.h"
#include "Prompter.h"
#include "Texts.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <utility>
#include <algorithm>
#include <cstdlib>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QContextMenuEvent>
#include <QPointer>
#include <QThreadPool>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

VideoView::VideoView(Prompter& prompter, VideoSource& source, QWidget* parent)
    : QWidget(parent, Qt::Window), m_prompter(prompter), m_source(source) {
  m_picture = new VideoPicture(m_source);
  m_status = new QLabel;
  m_status->setTextFormat(Qt::PlainText);
  // A new status text must not lay out the window again (and paint all of it).
  m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  m_fault = new QLabel;
  m_fault->setTextFormat(Qt::PlainText);
  m_fault->setWordWrap(true);
  m_fault->hide();
  m_hints = new QWidget;
  m_hintText = new QLabel;
  m_hintText->setTextFormat(Qt::PlainText);
  m_hintText->setWordWrap(true);
  m_hintDismiss = new QPushButton;
  m_hintDismiss->setFocusPolicy(Qt::NoFocus);  // the picture keeps the keyboard
  auto* hintRow = new QHBoxLayout(m_hints);
  hintRow->setContentsMargins(0, 0, 0, 0);
  hintRow->addWidget(m_hintText, 1);
  hintRow->addWidget(m_hintDismiss);
  connect(m_hintDismiss, &QPushButton::clicked, this, [this] {
    m_hints->hide();
    if (auto then = std::exchange(m_hintsDismissed, nullptr)) then();
  });
  m_addressEdit = new QLineEdit;
  m_addressEdit->setMaxLength(1024);
  m_addressEdit->setPlaceholderText(QStringLiteral("rtsp://HOST:PORT/PATH  http://HOST/PATH  udp://HOST:PORT?codec=h264  sdp:///FILE"));
  m_open = new QPushButton;
  m_snapshot = new QPushButton;
  m_record = new QPushButton;
  auto* bar = new QHBoxLayout;
  bar->addWidget(m_addressEdit, 1);
  bar->addWidget(m_open);
  bar->addWidget(m_snapshot);
  bar->addWidget(m_record);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addWidget(m_picture, 1);
  layout->addWidget(m_hints);
  layout->addWidget(m_status);
  layout->addWidget(m_fault);
  resize(800, 520);
  connect(m_open, &QPushButton::clicked, this, [this] { Open(m_addressEdit->text().trimmed()); });
  connect(m_addressEdit, &QLineEdit::returnPressed, this, [this] { Open(m_addressEdit->text().trimmed()); });
  connect(m_snapshot, &QPushButton::clicked, this, [this] { OnSnapshot(); });
  connect(m_record, &QPushButton::clicked, this, [this] { Record(!m_source.RecordingState().wanted); });
  connect(&m_source, &VideoSource::recordingChanged, this, [this] { RecordingChanged(); });
  // The elapsed time and the size of a recording, without a picture to carry them.
  m_recordTick.setInterval(1000);
  connect(&m_recordTick, &QTimer::timeout, this, [this] { ShowStatus(); });
  connect(&m_source, &VideoSource::pictureChanged, this, [this] {
    PushPicture();
    m_picture->update();
    // The status line four times a second: a new text a frame would lay out and paint
    // the window again at the frame rate.
    if (!m_statusShown.isValid() || m_statusShown.elapsed() >= 250) ShowStatus();
  });
  connect(&m_source, &VideoSource::stateChanged, this, [this] {
    PushPicture();
    // Nothing is steered on a picture that is not there.
    if (m_source.CurrentState() != VideoSource::State::Playing) EndSteering();
    // Asked from a turn of its own: the source is amid its helper's words.
    if (m_source.CurrentState() == VideoSource::State::Failed && m_source.CurrentFault() == video::Fault::Unauthorized && !m_loginAsked) {
      m_loginAsked = true;
      QTimer::singleShot(0, this, [this] { LoginRefused(); });
    }
    ShowStatus();
  });
  m_picture->onOperator = [this] { emit operatorSteers(); };
  SetEnglish(false);
}

// Nothing the source says on its way out reaches a view that is going; what was steered
// on it ends, and, shown nowhere, its helper ends.
VideoView::~VideoView() {
  m_source.disconnect(this);
  EndSteering();
  m_source.Stop();
}

void VideoView::SetSteering(PictureSteering& steering) {
  m_steering = &steering;
  m_picture->SetSteering(m_steering);
}

// The picture as what steers by it sees it: the one shown while it plays, else none.
void VideoView::PushPicture() {
  emit pictured(m_picture->Live() ? m_source.Picture() : QImage(), m_source.PictureReceivedUs());
}

void VideoView::SetNote(const QString& note) {
  if (note == m_note) return;
  m_note = note;
  ShowStatus();
}

void VideoView::EndSteering() {
  m_picture->DropDrag();
  if (m_steering) m_steering->EndAll();
  emit steeringEnded();
}

void VideoView::SetEnglish(bool english) {
  m_english = english;
  setWindowTitle(m_address.isEmpty() ? texts::kVideoTitle.In(english) : texts::kVideoTitleOf.In(english).arg(m_address));
  m_open->setText(texts::kVideoOpen.In(english));
  m_snapshot->setText(texts::kVideoSnapshot.In(english));
  m_record->setText((m_source.RecordingState().wanted ? texts::kVideoRecordStop : texts::kVideoRecord).In(english));
  m_hintText->setText(texts::kVideoHint.In(english));
  m_hintDismiss->setText(texts::kVideoHintDismiss.In(english));
  emit languageChanged();
  ShowStatus();
}

void VideoView::ShowHints(bool shown, std::function<void()> dismissed) {
  m_hints->setVisible(shown);
  m_hintsDismissed = std::move(dismissed);
}

bool VideoView::HintsShown() const { return !m_hints->isHidden(); }

void VideoView::Record(bool on) {
  if (on) {
    m_recordSince.start();
    m_recordEndSaid.clear();
  }
  m_source.Record(on);
}

void VideoView::RecordingChanged() {
  const VideoSource::Recording& r = m_source.RecordingState();
  m_record->setText((r.wanted ? texts::kVideoRecordStop : texts::kVideoRecord).In(m_english));
  r.wanted ? m_recordTick.start() : m_recordTick.stop();
  ShowStatus();
  if (r.ended.isEmpty() || r.ended == m_recordEndSaid) return;
  // Said once for each recording the helper ended; the picture goes on meanwhile.
  m_recordEndSaid = r.ended;
  const StateText& why = r.ended == QStringLiteral("full") ? texts::kVideoRecordFull : texts::kVideoRecordCannotWrite;
  m_prompter.ShowBox(why.In(m_english).arg(m_options.recordDir), windowTitle(), BoxIcon::Error, {});
}

bool VideoView::Open(const QString& address) {
  video::AddressFault fault;
  const auto parsed = video::ParseVideoAddress(address.toStdString(), &fault);
  if (!parsed) {
    const StateText& why = fault == video::AddressFault::UnknownCodec ? texts::kVideoUnknownCodec : texts::kVideoBadAddress;
    const QString shown = QString::fromStdString(video::WithoutPassword(address.toStdString())).left(200);
    m_prompter.MessageBox(this, why.In(m_english).arg(shown), windowTitle(), BoxIcon::Error);
    return false;
  }
  // Shown without its user and password, which go to the helper by themselves.
  m_address = QString::fromStdString(parsed->text);
  m_addressEdit->setText(m_address);
  m_loginAsked = false;
  m_source.Start(*parsed, m_options, LoginFor(*parsed));
  SetEnglish(m_english);
  return true;
}

QString VideoView::StatusText() const {
  using S = VideoSource::State;
  QString state;
  switch (m_source.CurrentState()) {
    case S::Stopped: state = texts::kVideoStopped.In(m_english); break;
    case S::Connecting: state = texts::kVideoConnecting.In(m_english); break;
    case S::Playing: state = texts::kVideoPlaying.In(m_english); break;
    case S::NoSignal: state = texts::kVideoNoSignal.In(m_english).arg(m_source.ReconnectInS()); break;
    case S::Reconnecting: state = texts::kVideoReconnecting.In(m_english).arg(m_source.ReconnectInS()); break;
    case S::Failed: state = texts::kVideoFailed.In(m_english); break;
  }
  if (m_source.EndedBySandbox() && m_source.CurrentState() != S::Playing)
    state += QStringLiteral(" (%1)").arg(texts::kVideoEndedBySandbox.In(m_english));
  else if (!m_source.LastError().isEmpty() && m_source.CurrentState() != S::Playing)
    state += QStringLiteral(" (%1)").arg(m_source.LastError());
  QStringList parts;
  if (!m_address.isEmpty()) parts << m_address;
  const QImage& p = m_source.Picture();
  if (!p.isNull() && m_source.CurrentState() == S::Playing) {
    const QSize size = m_source.SourceSize().isValid() ? m_source.SourceSize() : p.size();
    parts << QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
    parts << texts::kVideoFps.In(m_english).arg(m_source.FramesPerSecond(), 0, 'f', 1);
    if (m_picture->LastLatencyUs() >= 0) parts << texts::kVideoLatency.In(m_english).arg(m_picture->LastLatencyUs() / 1000.0, 0, 'f', 1);
  }
  parts << state;
  const VideoSource::Recording& r = m_source.RecordingState();
  if (r.wanted && m_recordSince.isValid()) {
    const qint64 s = m_recordSince.elapsed() / 1000;
    const QString elapsed = QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    parts << texts::kVideoRecording.In(m_english).arg(elapsed).arg(r.OnDisk() / 1048576.0, 0, 'f', 1);
  }
  if (m_source.SandboxOff()) parts << texts::kVideoSandboxOff.In(m_english);
  else if (!m_source.SandboxMissing().isEmpty()) parts << VideoSource::SandboxLacksText(m_source.SandboxMissing(), m_english);
  if (!m_note.isEmpty()) parts << m_note;
  return parts.join(QStringLiteral(" · "));
}

void VideoView::ShowStatus() {
  m_statusShown.start();
  m_status->setText(StatusText());
  const QString fault = FaultText();
  if (fault != m_fault->text()) m_fault->setText(fault);
  m_fault->setVisible(!fault.isEmpty());
}

QString VideoView::FaultText() const {
  if (m_source.CurrentState() != VideoSource::State::Failed) return {};
  const QString name = m_source.FaultDetail().isEmpty() ? texts::kVideoFaultUnknownCodec.In(m_english) : m_source.FaultDetail();
  switch (m_source.CurrentFault()) {
    case video::Fault::None: return {};
    case video::Fault::Unauthorized: return texts::kVideoFaultUnauthorized.In(m_english);
    case video::Fault::NotFound: return texts::kVideoFaultNotFound.In(m_english);
    case video::Fault::Codec: return texts::kVideoFaultCodec.In(m_english).arg(name);
    case video::Fault::NoDecoder: return texts::kVideoFaultNoDecoder.In(m_english).arg(name);
    case video::Fault::Refused: return texts::kVideoFaultRefused.In(m_english);
    case video::Fault::Transport: return texts::kVideoFaultTransport.In(m_english);
    case video::Fault::Certificate: return texts::kVideoFaultCertificate.In(m_english);
    case video::Fault::Sandbox: return texts::kVideoFaultSandbox.In(m_english).arg(m_source.FaultDetail());
  }
  return {};
}

void VideoView::SaveSnapshot(const QString& path, std::function<void(bool)> saved) {
  QPointer<VideoView> self(this);
  if (m_source.LargerThanSlots()) {
    // A picture that does not cross to the panel whole is written by the helper.
    m_source.SnapshotByHelper(QFileInfo(path).absoluteFilePath(), [self, path, saved](bool ok) {
      if (!self) return;
      if (!ok)
        self->m_prompter.ShowBox(texts::kCannotSave.In(self->m_english).arg(path, texts::kVideoCannotWrite.In(self->m_english)),
                                 self->windowTitle(), BoxIcon::Error, {});
      if (saved) saved(ok);
    });
    return;
  }
  m_source.GrabWhole([self, path, saved = std::move(saved)](QImage whole) {
    if (!self) return;
    const auto failed = [self, path, saved](const StateText& why) {
      if (!self) return;
      self->m_prompter.ShowBox(texts::kCannotSave.In(self->m_english).arg(path, why.In(self->m_english)), self->windowTitle(),
                               BoxIcon::Error, {});
      if (saved) saved(false);
    };
    if (whole.isNull()) return failed(texts::kVideoNoPicture);
    // Encoding a large picture takes longer than a turn of the window thread may.
    QThreadPool::globalInstance()->start([self, path, saved, failed, whole = std::move(whole)] {
      const bool ok = whole.save(path, "PNG");
      QMetaObject::invokeMethod(qApp, [self, ok, saved, failed] {
        if (!ok) return failed(texts::kVideoCannotWrite);
        if (self && saved) saved(true);
      }, Qt::QueuedConnection);
    });
  });
}

void VideoView::OnSnapshot() {
  const QString path =
      AskSavePath(this, texts::kVideoSnapshot.In(m_english).remove(QStringLiteral("...")), QStringLiteral("gimbal.png"), QStringLiteral("PNG (*.png)"), m_english);
  if (!path.isEmpty()) SaveSnapshot(path);
}

// What the picture passed on: Esc ends every motion, F11 is full screen. Keys typed
// elsewhere in the view (the address field) never steer.
void VideoView::keyPressEvent(QKeyEvent* e) {
  // Any key of the operator's, but a modifier alone (Shift begins the lock's Shift+click).
  const int k = e->key();
  if (k != Qt::Key_Shift && k != Qt::Key_Control && k != Qt::Key_Alt && k != Qt::Key_Meta) emit operatorSteers();
  if (e->key() == Qt::Key_Escape) EndSteering();
  if (e->key() == Qt::Key_F11) {
    isFullScreen() ? showNormal() : showFullScreen();
    return;
  }
  if (e->key() == Qt::Key_Escape && isFullScreen()) {
    showNormal();
    return;
  }
  QWidget::keyPressEvent(e);
}

// The picture has the keyboard when the view opens: the arrow keys steer at once, and
// are never typed into the address field.
void VideoView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  m_picture->setFocus(Qt::OtherFocusReason);
}

// Closed, the view costs nothing: the helper ends.
void VideoView::closeEvent(QCloseEvent* e) {
  EndSteering();
  emit closing();
  m_source.Stop();
  QWidget::closeEvent(e);
}

// The picture's gestures first, as the operator's reminder (they are done on the
// picture, not chosen here), then the entries of its other parts.
void VideoView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  for (const StateText* g : {&texts::kVideoGestureClick, &texts::kVideoGestureDrag, &texts::kVideoGestureWheel, &texts::kVideoGestureFollow,
                             &texts::kVideoGestureKeys, &texts::kVideoGestureEsc, &texts::kVideoGestureF11})
    menu.addAction(g->In(m_english))->setEnabled(false);
  emit menuAsked(&menu);
  menu.exec(e->globalPos());
}
