/*
 * Hands each change of speed to the stick's pacing, sends at once what that allows, and sets a
 * one-shot timer for what must wait. Deflect, Want and the timer's Serve meet in Went, which sends
 * first and then sets or stops the timer by DueAt.
 */
#include "PacedAxis.h"

#include <algorithm>
#include <utility>

namespace steering {

PacedAxis::PacedAxis(std::function<bool(int speed)> send, std::function<bool()> mayGo)
    : m_send(std::move(send)), m_mayGo(std::move(mayGo)) {
  m_clock.start();
  m_due.setSingleShot(true);
  m_due.setTimerType(Qt::PreciseTimer);
  m_due.callOnTimeout([this] { Serve(); });
}

bool PacedAxis::Deflect(double deflection) { return Went(m_stick.Move(deflection, m_clock.elapsed())); }

bool PacedAxis::Want(int speed) { return Went(m_stick.MoveTo(speed, m_clock.elapsed())); }

void PacedAxis::Remember(double deflection) {
  m_stick.Move(deflection, m_clock.elapsed());
  // Without this, a turn timed earlier could still come and send to the closed line.
  m_due.stop();
}

void PacedAxis::Reset() {
  m_due.stop();
  m_stick.Reset();
}

// What is due now goes out; what must wait is timed for its turn.
bool PacedAxis::Went(std::optional<int> speed) {
  const bool sent = !speed || m_send(*speed);
  if (const auto at = m_stick.DueAt())
    m_due.start(static_cast<int>(std::max<qint64>(0, *at - m_clock.elapsed())));
  else
    m_due.stop();
  return sent;
}

void PacedAxis::Serve() {
  if (m_mayGo && !m_mayGo()) return;
  Went(m_stick.Due(m_clock.elapsed()));
}

}  // namespace steering
