/*
 * Keeps flags for waiting steps and answers each event with a list of orders, touching no timer or
 * port itself. Presses and hold ticks set a flag, and DriftReply later turns it into a step frame,
 * so without replies no step goes out.
 */
#include "DriftPacer.h"

namespace drift {

namespace {

using zelk::FrameId;

Timer HoldTimer(Side s) { return s == Side::Plus ? Timer::Plus : Timer::Minus; }

}  // namespace

Orders DriftPacer::Press(Side side) {
  Pending(side) = true;
  m_firstStep = true;
  return {Send(FrameId::DriftRead), Start(Timer::Poll, kDriftPollMs), Start(HoldTimer(side), kHoldFirstTickMs)};
}

Orders DriftPacer::Release(Side side) {
  // Lets the next hold shorten its interval again. A pending step is kept, so a tap shorter than
  // the reply time still gets its step.
  m_fastRepeat = false;
  return {Send(FrameId::DriftRead), Stop(HoldTimer(side))};
}

Orders DriftPacer::Tick(Timer timer, bool polling) {
  if (!polling) return {};
  if (timer == Timer::Poll) return {Send(FrameId::DriftRead)};
  Orders out;
  // Only a hold's first tick restarts its timer: at 600 and 200 ms, repeats are requested 600, 800
  // and 1000 ms after the press.
  if (!m_fastRepeat) {
    m_fastRepeat = true;
    out.push_back(Start(timer, kHoldRepeatMs));
  }
  Pending(timer == Timer::Plus ? Side::Plus : Side::Minus) = true;
  m_repeatStep = true;
  out.push_back(Send(FrameId::DriftRead));
  return out;
}

// The step that waits on this side, if a kind is left for it.
void DriftPacer::ServeStep(Side side, Orders& out) {
  const bool plus = side == Side::Plus;
  if (m_firstStep)
    out.push_back(Send(plus ? FrameId::DriftPlusFirst : FrameId::DriftMinusFirst));
  else if (m_repeatStep)
    out.push_back(Send(plus ? FrameId::DriftPlusRepeat : FrameId::DriftMinusRepeat));
  // Clearing both kinds limits a reply to one step: with both sides pending, the second call sends
  // no step yet still drops its request.
  Pending(side) = m_firstStep = m_repeatStep = false;
}

Orders DriftPacer::DriftReply() {
  Orders out;
  bool readAfterStep = false;
  if (m_plusPending) {
    ServeStep(Side::Plus, out);
    readAfterStep = true;
  }
  if (m_minusPending) {
    ServeStep(Side::Minus, out);
    readAfterStep = true;
  }
  if (readAfterStep) out.push_back(Send(FrameId::DriftRead));
  return out;
}

Orders DriftPacer::Lock() { return {Start(Timer::Poll, kDriftPollMs), Send(FrameId::LockMode)}; }

Orders DriftPacer::ModeSwitch() {
  const FrameId f = m_modeToggled ? FrameId::DriftModeB : FrameId::DriftModeA;
  m_modeToggled = !m_modeToggled;
  return {Send(f)};
}

}  // namespace drift
