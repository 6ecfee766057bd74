// Aiming's calibration run: pulses on each axis both ways at each speed, each turn
// measured in the picture, the table made of what was measured.
#include "Aiming.h"
#include "AimingTask.h"

#include "Line.h"

#include <algorithm>
#include <cmath>

using steering::Axis;

namespace {

constexpr double kCalibrationTurn = 0.05;   // of the field of view, each pulse
constexpr double kTakeUpSeconds = 0.4;
constexpr int kTakeUpSpeed = 6;
// The speed whose two pulses of different lengths tell the time lost: fast enough that
// both move far (small error), slow enough that both stay well within the picture.
constexpr int kLostSpeed = 40;

}  // namespace

bool Aiming::Calibrate() {
  if (!Begin(Job::Calibrate)) return false;
  m_steps.clear();
  m_samples.clear();
  for (aim::Axis axis : {aim::Axis::Pan, aim::Axis::Tilt})
    for (aim::Sense sense : {aim::Sense::Positive, aim::Sense::Negative}) {
      m_steps.push_back({axis, sense, kTakeUpSpeed, Step::TakeUp});
      for (int speed : aim::Speeds()) {
        m_steps.push_back({axis, sense, speed, Step::Rate});
        // The slowest moves least within the longest pulse: twice, against the shake.
        if (speed == aim::Speeds().front()) m_steps.push_back({axis, sense, speed, Step::Rate});
        if (speed == kLostSpeed) m_steps.push_back({axis, sense, speed, Step::Longer});
      }
    }
  m_step = 0;
  m_phase = Phase::Following;  // a still picture first
  emit changed();
  return true;
}

// The calibration's pulses in turn: each about a twentieth of the field of view by what
// is known so far, the slow speeds first.
void Aiming::NextCalibrationStep() {
  if (m_step >= m_steps.size()) return Finish(Outcome::Reached);
  const Step& st = m_steps[m_step];
  const aim::Direction& d = m_table.Of(st.axis, st.sense);
  double rate = d.DegreesPerSecond(st.speed);
  for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it)
    if (it->kind == Step::Rate && it->seconds > 0) {
      rate = std::fabs(it->movedDeg) / it->seconds * st.speed / it->speed;  // at least in proportion
      break;
    }
  double seconds = st.kind == Step::TakeUp ? kTakeUpSeconds : kCalibrationTurn * Fov() / std::max(rate, 0.01);
  if (st.kind == Step::Longer)
    for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it)
      if (it->speed == st.speed && it->kind == Step::Rate) {
        seconds = it->seconds * 2;
        break;
      }
  seconds = std::clamp(seconds, aim::kShortestPulseS, aim::kLongestPulseS);
  const int i = st.axis == aim::Axis::Pan ? 0 : 1;
  m_plannedDeg[0] = m_plannedDeg[1] = 0;
  m_plannedDeg[i] = rate * seconds * (st.sense == aim::Sense::Positive ? 1 : -1);
  m_pulseSpeed[0] = m_pulseSpeed[1] = 0;
  const int speed = st.sense == aim::Sense::Positive ? st.speed : -st.speed;
  if (!Pulse(st.axis, speed, seconds)) return Finish(Outcome::Refused);
  m_phase = Phase::Pulsing;
  emit changed();
}

void Aiming::TurnMeasured(const Found& f) {
  if (!f.found) return Finish(Outcome::Lost);
  const Step st = m_steps[m_step];
  const int i = st.axis == aim::Axis::Pan ? 0 : 1;
  const double moved = f.moved;
  m_samples.push_back({st.speed, m_pulseSeconds[i], moved, st.kind});
  m_ref = f.now;
  ++m_step;
  if (m_step == m_steps.size() || m_steps[m_step].axis != st.axis || m_steps[m_step].sense != st.sense) {
    EndCalibrationDirection(st.axis, st.sense);
    m_samples.clear();
  }
  // A still picture again before the next pulse.
  m_phase = Phase::Following;
  m_tx = m_ref->width / 2.0;
  m_ty = m_ref->height / 2.0;
  emit changed();
}

// The direction's rates from its pulses: two at one speed, of different lengths, tell
// the time a pulse loses to the dead times; the take-up after a reversal tells the play.
void Aiming::EndCalibrationDirection(aim::Axis axis, aim::Sense sense) {
  aim::Direction& d = m_table.Of(axis, sense);
  const Sample* one = nullptr;
  const Sample* two = nullptr;
  const Sample* takeUp = nullptr;
  for (const Sample& s : m_samples) {
    if (s.kind == Step::TakeUp) takeUp = &s;
    if (s.kind == Step::Rate && s.speed == kLostSpeed) one = &s;
    if (s.kind == Step::Longer) two = &s;
  }
  double lost = 0;
  if (one && two && two->seconds > one->seconds + 0.05) {
    const double v = (std::fabs(two->movedDeg) - std::fabs(one->movedDeg)) / (two->seconds - one->seconds);
    if (v > 0) lost = std::clamp(one->seconds - std::fabs(one->movedDeg) / v, -0.2, 0.3);
  }
  d.lostMs = lost * 1000;
  std::vector<aim::Rate> rates;
  for (int speed : aim::Speeds()) {
    double moved = 0, seconds = 0;
    for (const Sample& s : m_samples)
      if (s.kind == Step::Rate && s.speed == speed && s.seconds - lost > 0.05) {
        moved += std::fabs(s.movedDeg);
        seconds += s.seconds - lost;
      }
    if (seconds > 0) rates.push_back({speed, moved / seconds});
  }
  if (!rates.empty()) d.rates = rates;
  // The pulses the other way came first: this direction's take-up began with the play.
  if (sense == aim::Sense::Negative && takeUp) {
    const double expected = d.DegreesPerSecond(kTakeUpSpeed) * (takeUp->seconds - lost);
    m_table.backlash[int(axis)] = std::clamp(expected - std::fabs(takeUp->movedDeg), 0.0, 2.0);
  }
}
