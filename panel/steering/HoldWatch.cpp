#include "HoldWatch.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

HoldWatch::HoldWatch(QWidget& window, Host host) : QObject(&window), m_window(window), m_host(std::move(host)) {
  qApp->installEventFilter(this);
}

HoldWatch::~HoldWatch() { qApp->removeEventFilter(this); }

bool HoldWatch::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return false;  // the window-system side of a widget
  auto* w = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
      OnMouseEvent(w, static_cast<QMouseEvent*>(event));
      break;
    case QEvent::Show:
      if (m_heldId != 0 && w->isWindow() && w != &m_window) EndInterrupted();
      break;
    case QEvent::ActivationChange:
      if (m_heldId != 0 && w == &m_window && !m_window.isActiveWindow()) EndInterrupted();
      break;
    case QEvent::Hide:
      if (m_heldId != 0 && w == m_host.control(m_heldId)) EndInterrupted();
      break;
    case QEvent::EnabledChange:
      if (m_heldId != 0 && w == m_host.control(m_heldId) && !w->isEnabled()) EndInterrupted();
      break;
    default:
      break;
  }
  if (m_heldId != 0) {
    QWidget* grabber = QWidget::mouseGrabber();
    if (grabber && grabber != m_host.control(m_heldId)) EndInterrupted();
  }
  return false;
}

void HoldWatch::OnMouseEvent(QWidget* w, QMouseEvent* e) {
  const int id = m_host.holdId(w);
  if (e->type() == QEvent::MouseMove) {
    // Moves reach another widget, or the button with its left button up, only when
    // the button has lost the mouse.
    if (m_heldId != 0 && (id != m_heldId || !(e->buttons() & Qt::LeftButton))) EndInterrupted();
    return;
  }
  if (e->button() != Qt::LeftButton) {
    if (m_heldId != 0 && id != m_heldId) EndInterrupted();
    return;
  }
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const bool sameTime = m_lastPress.widget && m_lastPress.time == e->timestamp();
      if (sameTime && e->type() == m_lastPress.type && w != m_lastPress.widget && w->isAncestorOf(m_lastPress.widget))
        break;  // the same press going on to a parent
      if (sameTime && e->type() == QEvent::MouseButtonDblClick && m_lastPress.type == QEvent::MouseButtonPress &&
          w == m_lastPress.widget) {
        // The double-click event that some platforms send right behind the second press.
        m_lastPress.type = QEvent::MouseButtonDblClick;
        if (id != 0 && m_pendingPressId == id && IsSecondPressOn(w)) {
          m_pendingPressId = 0;
          m_lastPress.secondOfDouble = true;
        }
        break;
      }
      m_previousPress = m_lastPress;
      m_lastPress = {w, e->timestamp(), e->type(), false};
      FlushPendingPress();
      if (m_heldId != 0 && id != m_heldId) EndInterrupted();
      if (id == 0 || !m_host.armed()) break;
      m_heldId = id;
      m_interruptedId = 0;
      if (e->type() == QEvent::MouseButtonDblClick) {
        // The second press came as a double-click event alone (as on X11).
        if (IsSecondPressOn(w))
          m_lastPress.secondOfDouble = true;
        else
          m_host.press(id);
        break;
      }
      // Elsewhere a double-click event may follow this press at once; the frame goes
      // out when this delivery is over, or earlier if another event needs it.
      m_pendingPressId = id;
      QMetaObject::invokeMethod(this, [this] { FlushPendingPress(); }, Qt::QueuedConnection);
      break;
    }
    case QEvent::MouseButtonRelease:
      FlushPendingPress();
      if (id == 0) {
        if (m_heldId != 0) EndInterrupted();  // the release missed its button
        break;
      }
      if (m_heldId == id) m_heldId = 0;
      if (m_interruptedId == id) {
        m_interruptedId = 0;  // this press was already ended
        break;
      }
      if (m_host.armed()) m_host.release(id);
      break;
    default:
      break;
  }
}

// Qt raises a double-click event from time and distance alone, whatever had the first
// press. Only the second of two presses on the same control within the double-click
// time is the second press of a double click; anything else is a press like any other.
bool HoldWatch::IsSecondPressOn(const QWidget* w) const {
  const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  // A third quick press is a press again, as the second press of a double click
  // cannot also be the first of another.
  return m_previousPress.widget == w && !m_previousPress.secondOfDouble &&
         m_lastPress.time - m_previousPress.time <= interval;
}

void HoldWatch::FlushPendingPress() {
  const int id = m_pendingPressId;
  m_pendingPressId = 0;
  if (id != 0 && m_host.armed()) m_host.press(id);
}

void HoldWatch::EndInterrupted() {
  FlushPendingPress();
  const int id = m_heldId;
  m_heldId = 0;
  if (id == 0) return;
  m_interruptedId = id;
  if (m_host.armed()) m_host.release(id);
}
