/*
 * Ties user input, incoming pictures and results together through hooks and signals set up once in
 * the constructor. Clicks and locks go out to the aiming and the following, each new picture is
 * handed to both, and their signals come back to repaint the overlay and rebuild the note. Two
 * stored texts keep how the last runs ended, and a running job's text takes precedence over them.
 * The calibration table lives in the aiming; it is copied to the following at a lock or when a
 * field of view is typed in, and written out through the save function.
 */
#include "AimOnPicture.h"

#include "Aiming.h"
#include "Following.h"
#include "Prompter.h"
#include "Texts.h"
#include "VideoView.h"

#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <algorithm>

AimOnPicture::AimOnPicture(VideoView& view, Aiming& aiming, Following& following, Prompter& prompter, const aim::Calibration& table,
                           SaveTable save)
    : QObject(&view), m_view(view), m_aiming(aiming), m_following(following), m_prompter(prompter), m_save(std::move(save)) {
  m_aiming.SetTable(table);
  m_following.SetTable(table);
  VideoPicture* picture = m_view.Picture();
  picture->AddOverlay([this](QPainter& painter, const QRect& r) {
    PaintAim(painter, r);
    PaintFollow(painter, r);
  });
  // Both end notes are cleared before the new aim starts, so that a result reported from within
  // AimAt is not wiped afterwards.
  picture->onClick = [this](QPointF at) {
    m_aimNote.clear();
    m_followNote.clear();
    m_aiming.AimAt(at);  // a follow ends by the line's rule
  };
  picture->onLock = [this](QPointF at) {
    m_aimNote.clear();  // an aim ends by the line's rule
    m_following.SetTable(m_aiming.Table());  // as calibrated and refined by the aims so far
    // LockAt's answer decides the note, and ShowNote is called directly, so a refusal is shown
    // without relying on a state change being signalled.
    m_followNote = m_following.LockAt(at) ? QString() : texts::kTrackRefused.In(English());
    ShowNote();
  };
  connect(&m_view, &VideoView::pictured, this, [this](const QImage& shown, qint64 receivedUs) {
    m_aiming.PictureCame(shown);
    m_following.PictureCame(shown, receivedUs);
  });
  connect(&m_view, &VideoView::operatorSteers, this, [this] {
    m_aiming.Cancel();
    m_following.Cancel();
  });
  connect(&m_view, &VideoView::steeringEnded, this, [this] {
    m_aiming.Cancel();
    m_following.Cancel(Following::Outcome::PictureLost);
  });
  connect(&m_view, &VideoView::closing, this, [this] { KeepRefinedTable(); });
  connect(&m_view, &VideoView::menuAsked, this, [this](QMenu* menu) { AddMenuEntries(*menu); });
  connect(&m_view, &VideoView::languageChanged, this, [this] { ShowNote(); });
  // The box moves with each picture, which paints anyway; the note only when the state
  // changes (a new text lays the window out again).
  connect(&m_following, &Following::changed, picture, qOverload<>(&QWidget::update));
  connect(&m_following, &Following::stateChanged, this, [this] {
    m_view.Picture()->update();
    ShowNote();
  });
  connect(&m_following, &Following::finished, this, [this] { FollowFinished(); });
  connect(&m_aiming, &Aiming::changed, this, [this] {
    m_view.Picture()->update();
    ShowNote();
  });
  connect(&m_aiming, &Aiming::finished, this, [this] { AimFinished(); });
}

// Gone as the view's child, after the view's members and widgets: nothing said on the
// way out may reach the view, and nothing it showed goes on steering.
AimOnPicture::~AimOnPicture() {
  // Must come before the cancels: QObject drops its connections only in its own destructor, after
  // this body, too late to keep a finished signal from reaching AimFinished or FollowFinished.
  m_aiming.disconnect(this);
  m_following.disconnect(this);
  m_aiming.Cancel();
  m_following.Cancel();
}

bool AimOnPicture::English() const { return m_view.English(); }

void AimOnPicture::PaintAim(QPainter& painter, const QRect& r) const {
  if (m_aiming.Running() == Aiming::Job::None) return;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 210, 0), 2));
  if (const auto at = m_aiming.Marker()) {
    // The marker is held as fractions of the picture, so it keeps its place at any window size: x
    // 0.5 in a rectangle 640 wide starting at 10 lands on 330.
    const QPointF p(r.x() + at->x() * r.width(), r.y() + at->y() * r.height());
    painter.drawEllipse(p, 12, 12);
    // The four ticks run from 6 to 18 pixels out, crossing the circle of radius 12 and leaving the
    // marked point itself uncovered.
    painter.drawLine(p - QPointF(18, 0), p - QPointF(6, 0));
    painter.drawLine(p + QPointF(6, 0), p + QPointF(18, 0));
    painter.drawLine(p - QPointF(0, 18), p - QPointF(0, 6));
    painter.drawLine(p + QPointF(0, 6), p + QPointF(0, 18));
  }
  // The centre cross is drawn for a calibration too, and even when there is no marker.
  const QPointF c = r.center();
  painter.setPen(QPen(QColor(255, 255, 255, 160), 1));
  painter.drawLine(c - QPointF(8, 0), c + QPointF(8, 0));
  painter.drawLine(c - QPointF(0, 8), c + QPointF(0, 8));
  const bool calibrating = m_aiming.Running() == Aiming::Job::Calibrate;
  const QString text = (calibrating ? texts::kAimCalibrating : texts::kAimRunning).In(English());
  // The text is drawn twice, black and one pixel down and right first, so that the yellow stays
  // readable on a bright picture.
  painter.setPen(Qt::black);
  painter.drawText(r.topLeft() + QPoint(9, 41), text);
  painter.setPen(QColor(255, 210, 0));
  painter.drawText(r.topLeft() + QPoint(8, 40), text);
}

// Yellow while followed; magenta and dashed while lost (waiting for it to show again),
// over a dark edge: it stands out on sky and ground alike.
void AimOnPicture::PaintFollow(QPainter& painter, const QRect& r) const {
  const auto box = m_following.Box();
  if (!box) return;
  const bool lost = m_following.Current() == Following::State::Lost;
  const QColor colour = lost ? QColor(255, 40, 220) : QColor(255, 210, 0);
  const QRectF shown(r.x() + box->x() * r.width(), r.y() + box->y() * r.height(), box->width() * r.width(), box->height() * r.height());
  // Set here as well, because PaintAim returns before setting it when no aim is running.
  painter.setRenderHint(QPainter::Antialiasing);
  // The dark pen is 4 wide and the coloured one 2, which leaves one dark pixel on either side of
  // the line; in the dashed state the dark line also shows through the gaps.
  painter.setPen(QPen(QColor(0, 0, 0, 160), 4));
  painter.drawRect(shown);
  painter.setPen(QPen(colour, 2, lost ? Qt::DashLine : Qt::SolidLine));
  painter.drawRect(shown);
  const QString text = (lost ? texts::kTrackLost : texts::kTrackRunning).In(English());
  painter.setPen(Qt::black);
  painter.drawText(r.topLeft() + QPoint(9, 41), text);
  painter.setPen(colour);
  painter.drawText(r.topLeft() + QPoint(8, 40), text);
}

// The first match wins: a follow, then an aim or a calibration, and only with nothing running a
// stored result, the aim's before the follow's. The result is empty when neither has left one.
QString AimOnPicture::Note() const {
  const bool english = English();
  if (m_following.Current() == Following::State::Tracking) return texts::kTrackRunning.In(english);
  if (m_following.Current() == Following::State::Lost) return texts::kTrackLost.In(english);
  if (m_aiming.Running() == Aiming::Job::Aim) return texts::kAimRunning.In(english);
  if (m_aiming.Running() == Aiming::Job::Calibrate) return texts::kAimCalibrating.In(english);
  return m_aimNote.isEmpty() ? m_followNote : m_aimNote;
}

void AimOnPicture::ShowNote() { m_view.SetNote(Note()); }

void AimOnPicture::FollowFinished() {
  const bool english = English();
  switch (m_following.LastOutcome()) {
    case Following::Outcome::Lost: m_followNote = texts::kTrackLost.In(english); break;
    case Following::Outcome::Refused: m_followNote = texts::kTrackRefused.In(english); break;
    case Following::Outcome::Steered: m_followNote = texts::kTrackSteered.In(english); break;
    // Outcomes without a text of their own end here, such as the PictureLost given when steering
    // ends.
    default: m_followNote = texts::kTrackEnded.In(english); break;
  }
  ShowNote();
}

void AimOnPicture::AimFinished() {
  const bool english = English();
  const Aiming::Report& r = m_aiming.Last();
  // The residual is a fraction shown as a percentage: 0.0123 becomes "1.23", and a negative value
  // is shown as "0.00".
  const QString off = QString::number(std::max(0.0, r.residual) * 100, 'f', 2);
  // The flag set by Calibrate tells a calibration's end from an aim's, since both arrive by the
  // same signal. It is lowered before the message box, whose event loop may let another run finish
  // meanwhile.
  if (m_calibrationRun) {
    m_calibrationRun = false;
    const bool done = r.outcome == Aiming::Outcome::Reached;
    m_aimNote = (done ? texts::kAimCalibrated : texts::kAimCalibrationStopped).In(english);
    // Only a completed calibration is saved; a stopped one leaves the stored table as it was.
    // Without a save function the error stays empty and no box appears.
    const QString error = done && m_save ? m_save(m_aiming.Table()) : QString();
    if (!error.isEmpty()) m_prompter.MessageBox(&m_view, error, m_view.windowTitle(), BoxIcon::Error);
  } else {
    switch (r.outcome) {
      case Aiming::Outcome::Reached: m_aimNote = texts::kAimReached.In(english).arg(off); break;
      case Aiming::Outcome::Missed: m_aimNote = texts::kAimMissed.In(english).arg(off); break;
      case Aiming::Outcome::Lost: m_aimNote = texts::kAimLost.In(english); break;
      case Aiming::Outcome::Refused: m_aimNote = texts::kAimRefused.In(english); break;
      default: m_aimNote = texts::kAimCancelled.In(english); break;
    }
  }
  ShowNote();
}

void AimOnPicture::Calibrate() {
  // The follow is cancelled before the notes are cleared, so that the ending it reports does not
  // remain as the note of the new run.
  m_following.Cancel();
  m_aimNote.clear();
  m_followNote.clear();
  // Stays false when the run could not start, so the next finish is then read as an aim's.
  m_calibrationRun = m_aiming.Calibrate();
  ShowNote();
}

// What the aims have measured of a calibrated table is kept when the view closes (an
// uncalibrated one stays the defaults the operator has not chosen).
void AimOnPicture::KeepRefinedTable() {
  // An empty std::function throws when called, hence the test of m_save along with the table's own
  // conditions.
  if (!m_aiming.Refined() || !m_aiming.Table().calibrated || !m_save) return;
  const aim::Calibration table = m_aiming.Table();
  m_aiming.SetTable(table);
  const QString error = m_save(table);
  if (!error.isEmpty()) m_prompter.ShowBox(error, m_view.windowTitle(), BoxIcon::Error, {});  // the view is closing: no owner
}

void AimOnPicture::AskFov() {
  QInputDialog ask(&m_view);
  ask.setObjectName(QStringLiteral("fov"));
  ask.setWindowTitle(m_view.windowTitle());
  ask.setInputMode(QInputDialog::DoubleInput);
  ask.setLabelText(texts::kAimFovPrompt.In(English()).arg(m_camera + 1));
  // Range and decimals go before the value, because the field clips what it is given to the limits
  // in force: under Qt's default maximum of 99.99, an angle of 120 would be cut.
  ask.setDoubleRange(1, 170);
  ask.setDoubleDecimals(2);
  ask.setDoubleValue(m_aiming.Table().fov[m_camera]);
  if (m_prompter.RunModal(ask) != QDialog::Accepted) return;
  // The table is fetched only after the dialog has closed: aims may refine it while the dialog is
  // open, and an earlier copy would undo that.
  aim::Calibration table = m_aiming.Table();
  table.fov[m_camera] = ask.doubleValue();
  // The new angle takes effect in both at once, even if saving it then fails.
  m_aiming.SetTable(table);
  m_following.SetTable(table);
  const QString error = m_save ? m_save(table) : QString();
  if (!error.isEmpty()) m_prompter.MessageBox(&m_view, error, m_view.windowTitle(), BoxIcon::Error);
}

void AimOnPicture::AddMenuEntries(QMenu& menu) {
  const bool english = English();
  menu.addSeparator();
  QAction* calibrate = menu.addAction(texts::kAimCalibrateItem.In(english));
  // Judged once, as the menu is built; the entry does not follow later changes of the source.
  calibrate->setEnabled(m_view.Source().CurrentState() == VideoSource::State::Playing);
  connect(calibrate, &QAction::triggered, this, [this] {
    QMessageBox ask(QMessageBox::Question, m_view.windowTitle(), texts::kAimConfirm.In(English()), QMessageBox::Yes | QMessageBox::No, &m_view);
    ask.setObjectName(QStringLiteral("calibrate"));
    if (m_prompter.RunModal(ask) == QMessageBox::Yes) Calibrate();
  });
  connect(menu.addAction(texts::kAimFovItem.In(english)), &QAction::triggered, this, [this] { AskFov(); });
  menu.addSeparator();
  for (int camera : {0, 1}) {
    // Cameras count from 0 in the code and from 1 on screen, so index 1 with an angle of 60 fills
    // the text with 2 and 60.
    QAction* pick = menu.addAction(texts::kAimCameraItem.In(english).arg(camera + 1).arg(m_aiming.Table().fov[camera]));
    pick->setCheckable(true);
    pick->setChecked(camera == m_camera);
    // The index is captured by value, as the loop variable is gone by the time the entry is
    // picked.
    connect(pick, &QAction::triggered, this, [this, camera] {
      // These three must change together: m_camera decides which angle AskFov edits and which
      // entry is ticked, while the other two steer by their own setting.
      m_camera = camera;
      m_aiming.SetCamera(camera);
      m_following.SetCamera(camera);
    });
  }
}
