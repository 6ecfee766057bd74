/*
 * Runs three Qt timers and carries out order lists, linking numeric ids to the drift logic's
 * timers and sides. Timeouts go out by id through the tick callback, and orders come in through
 * Execute, which sends frames and starts or stops timers in list order.
 */
#include "DriftTimers.h"

#include "Resource.h"

DriftTimers::DriftTimers(std::function<void(zelk::FrameId)> send, std::function<void(int)> tick, QObject* parent)
    : QObject(parent), m_send(std::move(send)) {
  for (const int id : {TIMER_DRIFT_PLUS, TIMER_DRIFT_MINUS, TIMER_DRIFT_POLL}) {
    Timer(id).setTimerType(Qt::PreciseTimer);  // a restarted poll comes 1000 ms later, not 950
    connect(&Timer(id), &QTimer::timeout, this, [this, id, tick] {
      // Checked at each timeout, so ByHand() also silences timers already running.
      if (!m_byHand) tick(id);
    });
  }
}

QTimer& DriftTimers::Timer(int id) { return id == TIMER_DRIFT_PLUS ? m_plus : id == TIMER_DRIFT_MINUS ? m_minus : m_poll; }

int DriftTimers::Interval(int id) {
  const QTimer& t = Timer(id);
  return t.isActive() ? t.interval() : 0;
}

drift::Timer DriftTimers::Of(int id) {
  return id == TIMER_DRIFT_POLL ? drift::Timer::Poll : id == TIMER_DRIFT_PLUS ? drift::Timer::Plus : drift::Timer::Minus;
}

drift::Side DriftTimers::SideOf(int id) {
  return id == IDC_DRIFT_PLUS || id == TIMER_DRIFT_PLUS ? drift::Side::Plus : drift::Side::Minus;
}

void DriftTimers::Execute(const drift::Orders& orders) {
  static constexpr int kTimerIds[] = {TIMER_DRIFT_PLUS, TIMER_DRIFT_MINUS, TIMER_DRIFT_POLL};  // by drift::Timer
  for (const drift::Order& o : orders) {
    // Looked up for a Send as well: its timer field holds the default Poll, index 2, so the lookup
    // stays in range.
    QTimer& t = Timer(kTimerIds[static_cast<int>(o.timer)]);
    switch (o.kind) {
      case drift::Order::Kind::Send: m_send(o.frame); break;
      // Starting a running timer begins its wait anew, which is how a press puts off the next
      // poll.
      case drift::Order::Kind::Start: t.start(o.ms); break;
      case drift::Order::Kind::Stop: t.stop(); break;
    }
  }
}
