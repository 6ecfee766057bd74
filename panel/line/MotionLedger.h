// What moves at the far end: pan, tilt, zoom and focus, each with whether it moves, since
// when, which source drove its last start, and whether its stop is timed (a pulse). A
// start that reached the line is in here until its one stop has gone out. Plain C++.
#pragma once

#include "Arbiter.h"
#include "Motion.h"

#include <array>
#include <cstdint>

namespace line {

struct MotionState {
  bool moving = false;
  std::int64_t sinceUs = 0;  // steady clock: when the motion began at the far end
  steering::Source source = steering::Source::Buttons;
  bool pulse = false;         // the port writes its stop when it is due
  unsigned generation = 0;    // one more for every start and every forgetting
};

class MotionLedger {
 public:
  // A start went out; returns its generation (a later stop of the port's names it).
  unsigned Started(zelk::Motion m, steering::Source s, std::int64_t nowUs, bool pulse);
  // The stop went out. With a generation: only if no later start replaced that one.
  void Stopped(zelk::Motion m);
  void Stopped(zelk::Motion m, unsigned generation);
  // The line is gone: nothing moves that the panel could still stop.
  void Forget();

  const MotionState& State(zelk::Motion m) const { return m_states[static_cast<std::size_t>(zelk::Index(m))]; }
  bool Moving() const;
  bool Drives(steering::Source s, zelk::Motion m) const { return State(m).moving && State(m).source == s; }

 private:
  MotionState& At(zelk::Motion m) { return m_states[static_cast<std::size_t>(zelk::Index(m))]; }
  std::array<MotionState, zelk::kMotions> m_states;
};

}  // namespace line
