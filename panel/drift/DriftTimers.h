// The three drift timers (TIMER_DRIFT_PLUS, TIMER_DRIFT_MINUS, TIMER_DRIFT_POLL) and
// the execution of DriftPacer's orders: frames go to `send`, ticks to `tick`.
#pragma once

#include "DriftPacer.h"

#include <QObject>
#include <QTimer>
#include <functional>

class DriftTimers : public QObject {
 public:
  DriftTimers(std::function<void(zelk::FrameId)> send, std::function<void(int timerId)> tick, QObject* parent);

  void Execute(const drift::Orders& orders);
  QTimer& Timer(int id);
  // Interval of a timer in ms, 0 when it is not running.
  int Interval(int id);
  // The timers keep their intervals but their ticks no longer reach `tick`.
  void ByHand() { m_byHand = true; }
  static drift::Timer Of(int timerId);
  static drift::Side SideOf(int buttonOrTimer);

 private:
  std::function<void(zelk::FrameId)> m_send;
  QTimer m_plus, m_minus, m_poll;
  bool m_byHand = false;
};
