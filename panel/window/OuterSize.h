// The window's size limits are outer sizes, frame included, as the original's are;
// Qt's are client sizes. Once the window manager has framed the window (a little after
// it is mapped), its frame comes off the limits; the outer height stays what it was.
#pragma once

#include <QObject>
#include <QSize>

class QEvent;
class QWidget;

class OuterSize : public QObject {
 public:
  OuterSize(QWidget& window, int width, int minHeight, int maxHeight);
  // The window's own event, once the window has handled it.
  void Handled(QEvent* event);

 private:
  void Apply();

  QWidget& m_window;
  const int m_width, m_minHeight, m_maxHeight;
  QSize m_frameMargins{-1, -1};
};
