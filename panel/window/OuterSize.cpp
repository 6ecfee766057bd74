/*
 * Converts outer size limits to client limits each time the measured frame changes, starting from
 * the unframed sizes set in the constructor.
 */
#include "OuterSize.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

OuterSize::OuterSize(QWidget& window, int width, int minHeight, int maxHeight)
    : QObject(&window), m_window(window), m_width(width), m_minHeight(minHeight), m_maxHeight(maxHeight) {
  window.setMinimumSize(width, minHeight);
  window.setMaximumSize(width, maxHeight);
  window.resize(width, minHeight);
}

void OuterSize::Handled(QEvent* e) {
  switch (e->type()) {
    // The timers belong to this object, so none fires after it is destroyed.
    case QEvent::Show:
      // The window manager frames the window a little after it is mapped.
      for (int ms : {50, 250, 1000}) QTimer::singleShot(ms, this, [this] { Apply(); });
      Apply();
      break;
    case QEvent::Move:
    case QEvent::WindowActivate:
      Apply();
      break;
    default:
      break;
  }
}

void OuterSize::Apply() {
  const QSize margins = m_window.frameGeometry().size() - m_window.geometry().size();
  // Unchanged margins end the call here, so a move with the same frame never resizes the window.
  if (margins == m_frameMargins || margins.width() < 0 || margins.height() < 0) return;
  // Margins start at -1, which marks that no frame has been measured yet.
  const bool first = m_frameMargins.width() < 0;
  const QSize before = first ? QSize(0, 0) : m_frameMargins;
  m_frameMargins = margins;
  const int minHeight = m_minHeight - margins.height(), maxHeight = m_maxHeight - margins.height();
  m_window.setMinimumSize(m_width - margins.width(), minHeight);
  m_window.setMaximumSize(m_width - margins.width(), maxHeight);
  // The outer height stays what it was: the smallest at first, the operator's afterwards.
  const int clientHeight = first ? minHeight : m_window.height() - (margins.height() - before.height());
  m_window.resize(m_width - margins.width(), std::clamp(clientHeight, minHeight, maxHeight));
}
