// The video view's side of aiming by a click and following by a Shift+click: the click,
// the marker and the box on the picture, the menu with the calibration run and the
// fields of view, and every way an aim or a follow ends.
#include "Prompter.h"
#include "Texts.h"
#include "VideoView.h"

#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>

// Draws the aim's marker, a cross at the picture's centre and the name of the running job; with no
// job running it leaves the picture alone. It reads m_aiming untested, so the caller must have one
// set.
void VideoPicture::PaintAim(QPainter& painter) {
  if (m_aiming->Running() == Aiming::Job::None) return;
  const QRect r = PictureRect();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 210, 0), 2));
  if (const auto at = m_aiming->Marker()) {
    // The marker comes in fractions of the picture, so it stays on the same spot whatever the
    // window's size: 0.25 across a picture 640 wide that starts at x 10 is drawn at 10 + 160 =
    // 170.
    const QPointF p(r.x() + at->x() * r.width(), r.y() + at->y() * r.height());
    painter.drawEllipse(p, 12, 12);
    // The four strokes run from 6 to 18 pixels out, across the ring of radius 12, and leave the
    // middle open so that the object under the marker can still be seen.
    painter.drawLine(p - QPointF(18, 0), p - QPointF(6, 0));
    painter.drawLine(p + QPointF(6, 0), p + QPointF(18, 0));
    painter.drawLine(p - QPointF(0, 18), p - QPointF(0, 6));
    painter.drawLine(p + QPointF(0, 6), p + QPointF(0, 18));
  }
  const QPointF c = r.center();
  painter.setPen(QPen(QColor(255, 255, 255, 160), 1));
  painter.drawLine(c - QPointF(8, 0), c + QPointF(8, 0));
  painter.drawLine(c - QPointF(0, 8), c + QPointF(0, 8));
  const bool calibrating = m_aiming->Running() == Aiming::Job::Calibrate;
  const QString text = (calibrating ? texts::kAimCalibrating : texts::kAimRunning).In(m_english);
  // The text is drawn twice, black one pixel down and to the right, then yellow over it, so that
  // it stands out on bright and dark pictures alike.
  painter.setPen(Qt::black);
  painter.drawText(r.topLeft() + QPoint(9, 41), text);
  painter.setPen(QColor(255, 210, 0));
  painter.drawText(r.topLeft() + QPoint(8, 40), text);
}

// Both pointers stay null until SetLine has run, hence the tests.
void VideoPicture::EndAutomatic() {
  if (m_aiming) m_aiming->Cancel();
  if (m_following) m_following->Cancel();
}

// Yellow while followed; magenta and dashed while lost (waiting for it to show again),
// over a dark edge: it stands out on sky and ground alike.
void VideoPicture::PaintFollow(QPainter& painter) {
  const auto box = m_following->Box();
  if (!box) return;
  const QRect r = PictureRect();
  const bool lost = m_following->Current() == Following::State::Lost;
  const QColor colour = lost ? QColor(255, 40, 220) : QColor(255, 210, 0);
  const QRectF shown(r.x() + box->x() * r.width(), r.y() + box->y() * r.height(), box->width() * r.width(), box->height() * r.height());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 0, 0, 160), 4));
  painter.drawRect(shown);
  painter.setPen(QPen(colour, 2, lost ? Qt::DashLine : Qt::SolidLine));
  painter.drawRect(shown);
  const QString text = (lost ? texts::kTrackLost : texts::kTrackRunning).In(m_english);
  painter.setPen(Qt::black);
  painter.drawText(r.topLeft() + QPoint(9, 41), text);
  painter.setPen(colour);
  painter.drawText(r.topLeft() + QPoint(8, 40), text);
}

// The picture as aiming and following see it: the one shown while it plays, else none.
void VideoView::PushPicture() {
  const QImage shown = m_picture->Live() ? m_source.Picture() : QImage();
  if (m_aiming) m_aiming->PictureCame(shown);
  if (m_following) m_following->PictureCame(shown, m_source.PictureReceivedUs());
}

void VideoView::SetLine(Line& line, const aim::Calibration& table, std::function<QString(const aim::Calibration&)> save) {
  m_steering = new PictureSteering(line, this);
  m_picture->SetSteering(m_steering);
  m_aiming = new Aiming(line, this);
  m_aiming->SetTable(table);
  m_saveTable = std::move(save);
  m_picture->SetAiming(m_aiming);
  m_picture->onClick = [this](QPointF at) {
    m_aimNote.clear();
    m_followNote.clear();
    m_aiming->AimAt(at);  // a follow ends by the line's rule
  };
  m_following = new Following(line, this);
  m_following->SetTable(table);
  m_picture->SetFollowing(m_following);
  m_picture->onLock = [this](QPointF at) {
    m_aimNote.clear();  // an aim ends by the line's rule
    m_following->SetTable(m_aiming->Table());  // as calibrated and refined by the aims so far
    m_followNote = m_following->LockAt(at) ? QString() : texts::kTrackRefused.In(m_english);
    ShowStatus();
  };
  // The box moves with each picture, which paints anyway; the status line only when
  // the state changes (a new text lays the window out again).
  connect(m_following, &Following::changed, m_picture, qOverload<>(&QWidget::update));
  connect(m_following, &Following::stateChanged, this, [this] {
    m_picture->update();
    ShowStatus();
  });
  connect(m_following, &Following::finished, this, [this] {
    switch (m_following->LastOutcome()) {
      case Following::Outcome::Lost: m_followNote = texts::kTrackLost.In(m_english); break;
      case Following::Outcome::Refused: m_followNote = texts::kTrackRefused.In(m_english); break;
      case Following::Outcome::Steered: m_followNote = texts::kTrackSteered.In(m_english); break;
      default: m_followNote = texts::kTrackEnded.In(m_english); break;
    }
    ShowStatus();
  });
  connect(m_aiming, &Aiming::changed, this, [this] {
    m_picture->update();
    ShowStatus();
  });
  connect(m_aiming, &Aiming::finished, this, [this] { OnAimFinished(); });
}

void VideoView::OperatorSteers() {
  if (m_aiming) m_aiming->Cancel();
  if (m_following) m_following->Cancel();
}

// The drag is dropped before the steering ends, so that a button still held down does not go on
// steering. The follow is given its own reason; the aim is simply cancelled.
void VideoView::EndSteering() {
  m_picture->DropDrag();
  if (m_steering) m_steering->EndAll();
  if (m_aiming) m_aiming->Cancel();
  if (m_following) m_following->Cancel(Following::Outcome::PictureLost);
}

// What is happening now goes before how the last thing ended: a follow, then an aim or a
// calibration, then the last aim's note, and the last follow's note only when the aim left none.
QString VideoView::AimText() const {
  if (!m_aiming) return {};
  if (m_following && m_following->Current() == Following::State::Tracking) return texts::kTrackRunning.In(m_english);
  if (m_following && m_following->Current() == Following::State::Lost) return texts::kTrackLost.In(m_english);
  if (m_aiming->Running() == Aiming::Job::Aim) return texts::kAimRunning.In(m_english);
  if (m_aiming->Running() == Aiming::Job::Calibrate) return texts::kAimCalibrating.In(m_english);
  return m_aimNote.isEmpty() ? m_followNote : m_aimNote;
}

void VideoView::OnAimFinished() {
  const Aiming::Report& r = m_aiming->Last();
  // The residual is shown times 100 with two decimals, so 0.0123 reads "1.23"; a negative one
  // reads "0.00".
  const QString off = QString::number(std::max(0.0, r.residual) * 100, 'f', 2);
  // Aims and calibrations end through the same signal, and this flag tells them apart. It is reset
  // before anything else, so that the next aim is not taken for a calibration.
  if (m_calibrationRun) {
    m_calibrationRun = false;
    const bool done = r.outcome == Aiming::Outcome::Reached;
    m_aimNote = (done ? texts::kAimCalibrated : texts::kAimCalibrationStopped).In(m_english);
    // The table is saved only after a calibration that reached its end; one that stopped leaves
    // the saved table as it was.
    const QString error = done && m_saveTable ? m_saveTable(m_aiming->Table()) : QString();
    if (!error.isEmpty()) m_prompter.MessageBox(this, error, windowTitle(), BoxIcon::Error);
  } else {
    switch (r.outcome) {
      case Aiming::Outcome::Reached: m_aimNote = texts::kAimReached.In(m_english).arg(off); break;
      case Aiming::Outcome::Missed: m_aimNote = texts::kAimMissed.In(m_english).arg(off); break;
      case Aiming::Outcome::Lost: m_aimNote = texts::kAimLost.In(m_english); break;
      case Aiming::Outcome::Refused: m_aimNote = texts::kAimRefused.In(m_english); break;
      default: m_aimNote = texts::kAimCancelled.In(m_english); break;
    }
  }
  ShowStatus();
}

void VideoView::Calibrate() {
  if (!m_aiming) return;
  // Cancelled before the notes are cleared, so that a note about the follow's end does not stay
  // behind in the status.
  m_following->Cancel();
  m_aimNote.clear();
  m_followNote.clear();
  // The flag is what the call returned: when it is false, OnAimFinished treats the next end as an
  // ordinary aim's.
  m_calibrationRun = m_aiming->Calibrate();
  ShowStatus();
}

// What the aims have measured of a calibrated table is kept when the view closes (an
// uncalibrated one stays the defaults the operator has not chosen).
void VideoView::KeepRefinedTable() {
  // Four conditions must hold: there is an aiming, its aims have refined the table, the table was
  // calibrated, and there is somewhere to save it.
  if (!m_aiming || !m_aiming->Refined() || !m_aiming->Table().calibrated || !m_saveTable) return;
  const aim::Calibration table = m_aiming->Table();
  m_aiming->SetTable(table);
  const QString error = m_saveTable(table);
  if (!error.isEmpty()) m_prompter.ShowBox(error, windowTitle(), BoxIcon::Error, {});  // the view is closing: no owner
}

// Called only from the menu's entry that exists once SetLine has run, so m_aiming and m_following
// are set.
void VideoView::AskFov() {
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("fov"));
  ask.setWindowTitle(windowTitle());
  ask.setInputMode(QInputDialog::DoubleInput);
  // m_camera counts from 0 and the operator from 1: index 0 is asked about as camera 1.
  ask.setLabelText(texts::kAimFovPrompt.In(m_english).arg(m_camera + 1));
  ask.setDoubleRange(1, 170);
  ask.setDoubleDecimals(2);
  ask.setDoubleValue(m_aiming->Table().fov[m_camera]);
  if (m_prompter.RunModal(ask) != QDialog::Accepted) return;
  // The table is read again after the dialog and only this camera's angle is changed, so whatever
  // else the table holds by then is kept.
  aim::Calibration table = m_aiming->Table();
  table.fov[m_camera] = ask.doubleValue();
  m_aiming->SetTable(table);
  // The follow has a table of its own; without this it would go on with the old angle until the
  // next Shift+click hands it the aiming's.
  m_following->SetTable(table);
  const QString error = m_saveTable ? m_saveTable(table) : QString();
  if (!error.isEmpty()) m_prompter.MessageBox(this, error, windowTitle(), BoxIcon::Error);
}

// The picture's gestures first, as the operator's reminder (they are done on the
// picture, not chosen here), then aiming's own entries.
void VideoView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  for (const StateText* g : {&texts::kVideoGestureClick, &texts::kVideoGestureDrag, &texts::kVideoGestureWheel, &texts::kVideoGestureFollow,
                             &texts::kVideoGestureKeys, &texts::kVideoGestureEsc, &texts::kVideoGestureF11})
    menu.addAction(g->In(m_english))->setEnabled(false);
  // Without a line there is nothing to aim with, so the menu ends after the gestures.
  if (!m_aiming) {
    menu.exec(e->globalPos());
    return;
  }
  menu.addSeparator();
  QAction* calibrate = menu.addAction(texts::kAimCalibrateItem.In(m_english));
  // Decided when the menu opens: the calibration needs a picture that plays.
  calibrate->setEnabled(m_source.CurrentState() == VideoSource::State::Playing);
  connect(calibrate, &QAction::triggered, this, [this] {
    QMessageBox ask(QMessageBox::Question, windowTitle(), texts::kAimConfirm.In(m_english), QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName(QStringLiteral("calibrate"));
    if (m_prompter.RunModal(ask) == QMessageBox::Yes) Calibrate();
  });
  connect(menu.addAction(texts::kAimFovItem.In(m_english)), &QAction::triggered, this, [this] { AskFov(); });
  menu.addSeparator();
  for (int camera : {0, 1}) {
    // Each entry shows its camera's number from 1 and its field of view from the table as it is
    // now.
    QAction* pick = menu.addAction(texts::kAimCameraItem.In(m_english).arg(camera + 1).arg(m_aiming->Table().fov[camera]));
    pick->setCheckable(true);
    pick->setChecked(camera == m_camera);
    connect(pick, &QAction::triggered, this, [this, camera] {
      // Three places keep the chosen camera and must change together: the view for its dialog and
      // check mark, the aiming and the follow for their work.
      m_camera = camera;
      m_aiming->SetCamera(camera);
      m_following->SetCamera(camera);
    });
  }
  menu.exec(e->globalPos());
}
