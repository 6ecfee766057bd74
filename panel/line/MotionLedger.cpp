/*
 * Keeps one record for each motion, with a generation number that ties a late stop report to the
 * start it belongs to.
 */
#include "MotionLedger.h"

namespace line {

unsigned MotionLedger::Started(zelk::Motion m, steering::Source s, std::int64_t nowUs, bool pulse) {
  MotionState& st = At(m);
  if (!st.moving) st.sinceUs = nowUs;  // a new speed goes on with the same motion
  st.moving = true;
  st.source = s;
  st.pulse = pulse;
  return ++st.generation;
}

void MotionLedger::Stopped(zelk::Motion m) {
  MotionState& st = At(m);
  st.moving = false;
  st.pulse = false;
  ++st.generation;
}

void MotionLedger::Stopped(zelk::Motion m, unsigned generation) {
  // If one start returned 4 and the next 5, a stop that names 4 changes nothing and the newer
  // motion stays in the ledger.
  if (At(m).generation == generation) Stopped(m);
}

void MotionLedger::Forget() {
  for (zelk::Motion m : zelk::kAllMotions) Stopped(m);
}

bool MotionLedger::Moving() const {
  for (const MotionState& st : m_states)
    if (st.moving) return true;
  return false;
}

}  // namespace line
