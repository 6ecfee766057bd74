// The picture in the view: drawn at its size, steered by a drag, the arrow keys and the
// wheel; what the picture's other parts draw over it (an aim's marker, a follow's box).
#include "VideoView.h"

#include "SteadyClock.h"

#include "FileDialogs.h"
#include "Prompter.h"
#include "Texts.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <utility>
#include <algorithm>
#include <cstdlib>
#include <QPainter>
#include <QTimer>

namespace {

// The arrow keys as an axis and its sign: right and down positive, as the buttons.
bool ArrowAxis(int key, steering::Axis& axis, int& sign) {
  switch (key) {
    case Qt::Key_Left: axis = steering::Axis::Pan; sign = -1; return true;
    case Qt::Key_Right: axis = steering::Axis::Pan; sign = 1; return true;
    case Qt::Key_Up: axis = steering::Axis::Tilt; sign = -1; return true;
    case Qt::Key_Down: axis = steering::Axis::Tilt; sign = 1; return true;
    default: return false;
  }
}

std::size_t ArrowIndex(steering::Axis axis, int sign) { return (axis == steering::Axis::Pan ? 0 : 2) + (sign > 0 ? 1 : 0); }

// An auto-repeat's release and press come together; a hand cannot press again so soon.
constexpr int kRepeatPairMs = 30;

}  // namespace

VideoPicture::VideoPicture(VideoSource& source, QWidget* parent) : QWidget(parent), m_source(source) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 90);
  setFocusPolicy(Qt::StrongFocus);
  for (steering::Axis axis : {steering::Axis::Pan, steering::Axis::Tilt})
    for (int sign : {-1, 1}) {
      const std::size_t i = ArrowIndex(axis, sign);
      m_keyRelease[i].setSingleShot(true);
      connect(&m_keyRelease[i], &QTimer::timeout, this, [this, i, axis, sign] {
        m_keyDown[i] = false;
        if (m_steering) m_steering->Key(axis, sign, false);
      });
    }
}

QRect VideoPicture::PictureRect() const {
  const QImage& p = m_source.Picture();
  if (p.isNull()) return {};
  const QSize fitted = p.size().scaled(size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VideoPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage& p = m_source.Picture();
  if (p.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // Fitted already (by the helper, or off the window thread), the picture is copied as
  // it is; just after a resize it is scaled here once. Only the bars around it are filled.
  QRect at = PictureRect();
  const QImage& shown = m_source.Shown();
  const bool asItIs = std::abs(shown.width() - at.width()) <= 2 && std::abs(shown.height() - at.height()) <= 2;
  if (asItIs) at = QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown.size());
  painter.setClipRegion(QRegion(rect()).subtracted(at));
  painter.fillRect(rect(), Qt::black);
  painter.setClipping(false);
  if (asItIs)
    painter.drawImage(at.topLeft(), shown);
  else
    painter.drawImage(at, p);
  if (!m_overlays.empty()) {
    const QRect r = PictureRect();
    for (const Overlay& overlay : m_overlays) overlay(painter, r);
  }
  // From the frame's arrival at the helper to this paint, once a frame.
  if (m_paintedUs != m_source.PictureReceivedUs()) {
    m_paintedUs = m_source.PictureReceivedUs();
    m_latencyUs = zelk::NowUs() - m_paintedUs;
  }
}

void VideoPicture::resizeEvent(QResizeEvent* e) {
  m_source.SetShownSize(size());
  QWidget::resizeEvent(e);
}

bool VideoPicture::Live() const { return m_source.CurrentState() == VideoSource::State::Playing && !m_source.Picture().isNull(); }

void VideoPicture::DropDrag() {
  // Its motion has been stopped; a move with the button still held, or a key's
  // auto-repeat, must not start it again.
  m_dragging = false;
  for (QTimer& t : m_keyRelease) t.stop();
  m_keyDown.fill(false);
}

void VideoPicture::mousePressEvent(QMouseEvent* e) {
  // The operator's hand: an aim under way stops, whatever the picture is doing (a late
  // or frozen picture must not keep it going).
  if (e->button() == Qt::LeftButton) EndAutomatic();
  if (e->button() != Qt::LeftButton || !m_steering || !Live() || PictureRect().isEmpty()) return QWidget::mousePressEvent(e);
  m_dragFrom = e->position().toPoint();
  m_dragging = true;
  m_moved = false;
}

// Full speed a quarter of the picture's width from where the drag began.
void VideoPicture::mouseMoveEvent(QMouseEvent* e) {
  if (!m_dragging) return QWidget::mouseMoveEvent(e);
  if (!rect().contains(e->position().toPoint())) return EndDrag();  // out of the picture's window
  const double quarter = std::max(1.0, PictureRect().width() / 4.0);
  const QPointF d = e->position() - QPointF(m_dragFrom);
  if (d.manhattanLength() > 4) m_moved = true;
  m_steering->Drag(d.x() / quarter, d.y() / quarter);
}

void VideoPicture::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = e->button() == Qt::LeftButton && m_dragging && !m_moved;
  if (e->button() == Qt::LeftButton) EndDrag();
  const QRect r = PictureRect();
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  if (click && shift && onLock && r.contains(e->position().toPoint()))
    onLock(QPointF((e->position().x() - r.x()) / r.width(), (e->position().y() - r.y()) / r.height()));
  else if (click && onClick && r.contains(e->position().toPoint()))
    onClick(QPointF((e->position().x() - r.x()) / r.width(), (e->position().y() - r.y()) / r.height()));
  QWidget::mouseReleaseEvent(e);
}

void VideoPicture::wheelEvent(QWheelEvent* e) {
  EndAutomatic();
  if (m_steering && Live() && e->angleDelta().y() != 0) m_steering->Zoom(e->angleDelta().y() > 0 ? 1 : -1);
}

void VideoPicture::leaveEvent(QEvent* e) {
  EndDrag();
  QWidget::leaveEvent(e);
}

// The focus gone (inside the view, to another window, the window deactivated, a box or
// a menu opened): a key's release will not come here, so its motion ends now.
void VideoPicture::focusOutEvent(QFocusEvent* e) {
  EndDrag();
  EndKeys();
  QWidget::focusOutEvent(e);
}

void VideoPicture::hideEvent(QHideEvent* e) {
  EndDrag();
  EndKeys();
  QWidget::hideEvent(e);
}

void VideoPicture::EndKeys() {
  for (QTimer& t : m_keyRelease) t.stop();
  m_keyDown.fill(false);
  if (m_steering) m_steering->EndKeys();
}

// Only the picture steers by keys: typed in the address field, an arrow is the field's.
void VideoPicture::keyPressEvent(QKeyEvent* e) {
  steering::Axis axis;
  int sign = 0;
  if (!ArrowAxis(e->key(), axis, sign) || !m_steering) {
    // Any key of the operator's, but a modifier alone (Shift begins the lock's Shift+click).
    const int k = e->key();
    if (k != Qt::Key_Shift && k != Qt::Key_Control && k != Qt::Key_Alt && k != Qt::Key_Meta) EndAutomatic();
    return QWidget::keyPressEvent(e);  // Esc and F11 are the view's
  }
  const std::size_t i = ArrowIndex(axis, sign);
  if (m_keyRelease[i].isActive()) {
    m_keyRelease[i].stop();  // the hold goes on: one start, one stop
    return;
  }
  if (e->isAutoRepeat() || m_keyDown[i]) return;
  EndAutomatic();
  if (!Live()) return;
  m_keyDown[i] = true;
  m_steering->Key(axis, sign, true);
}

void VideoPicture::keyReleaseEvent(QKeyEvent* e) {
  steering::Axis axis;
  int sign = 0;
  if (!ArrowAxis(e->key(), axis, sign) || !m_steering) return QWidget::keyReleaseEvent(e);
  const std::size_t i = ArrowIndex(axis, sign);
  if (!e->isAutoRepeat() && m_keyDown[i]) m_keyRelease[i].start(kRepeatPairMs);
}

// The operator's hand ends what steers on the picture by itself.
void VideoPicture::EndAutomatic() {
  if (onOperator) onOperator();
}

void VideoPicture::EndDrag() {
  if (!m_dragging) return;
  m_dragging = false;
  if (m_steering) m_steering->EndDrag();
}
