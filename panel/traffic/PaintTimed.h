// A view that remembers how long its last paint took: the traffic window spaces its
// refreshes by it.
#pragma once

#include <QElapsedTimer>

class QPaintEvent;

template <class View>
class PaintTimed : public View {
 public:
  using View::View;
  qint64 LastPaintNs() const { return m_lastPaintNs; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QElapsedTimer t;
    t.start();
    View::paintEvent(e);
    m_lastPaintNs = t.nsecsElapsed();
  }

 private:
  qint64 m_lastPaintNs = 0;
};
