#include "CalibrationRun.h"

#include <algorithm>
#include <cmath>

namespace aim {

namespace {

constexpr double kCalibrationTurn = 0.05;   // of the field of view, each pulse
constexpr double kTakeUpSeconds = 0.4;
constexpr int kTakeUpSpeed = 6;
// The speed whose two pulses of different lengths tell the time lost: fast enough that
// both move far (small error), slow enough that both stay well within the picture.
constexpr int kLostSpeed = 40;

}  // namespace

void CalibrationRun::Plan() {
  m_steps.clear();
  m_samples.clear();
  m_step = 0;
  for (Axis axis : {Axis::Pan, Axis::Tilt})
    for (Sense sense : {Sense::Positive, Sense::Negative}) {
      m_steps.push_back({axis, sense, kTakeUpSpeed, Step::TakeUp});
      for (int speed : Speeds()) {
        m_steps.push_back({axis, sense, speed, Step::Rate});
        // The slowest moves least within the longest pulse: twice, against the shake.
        if (speed == Speeds().front()) m_steps.push_back({axis, sense, speed, Step::Rate});
        if (speed == kLostSpeed) m_steps.push_back({axis, sense, speed, Step::Longer});
      }
    }
}

CalibrationRun::Pulse CalibrationRun::Next(const Calibration& table, double fovDeg) const {
  const Step& st = m_steps[m_step];
  double rate = table.Of(st.axis, st.sense).DegreesPerSecond(st.speed);
  for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it)
    if (it->kind == Step::Rate && it->seconds > 0) {
      rate = std::fabs(it->movedDeg) / it->seconds * st.speed / it->speed;  // at least in proportion
      break;
    }
  double seconds = st.kind == Step::TakeUp ? kTakeUpSeconds : kCalibrationTurn * fovDeg / std::max(rate, 0.01);
  if (st.kind == Step::Longer)
    for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it)
      if (it->speed == st.speed && it->kind == Step::Rate) {
        seconds = it->seconds * 2;
        break;
      }
  seconds = std::clamp(seconds, kShortestPulseS, kLongestPulseS);
  const double sign = st.sense == Sense::Positive ? 1 : -1;
  return {st.axis, static_cast<int>(sign) * st.speed, seconds, rate * seconds * sign};
}

void CalibrationRun::Measured(double pulseSeconds, double movedDeg, Calibration& table) {
  const Step st = m_steps[m_step];
  m_samples.push_back({st.speed, pulseSeconds, movedDeg, st.kind});
  ++m_step;
  if (Done() || m_steps[m_step].axis != st.axis || m_steps[m_step].sense != st.sense) {
    EndDirection(st.axis, st.sense, table);
    m_samples.clear();
  }
}

// The direction's rates from its pulses: two at one speed, of different lengths, tell
// the time a pulse loses to the dead times; the take-up after a reversal tells the play.
void CalibrationRun::EndDirection(Axis axis, Sense sense, Calibration& table) const {
  Direction& d = table.Of(axis, sense);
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
  std::vector<Rate> rates;
  for (int speed : Speeds()) {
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
  if (sense == Sense::Negative && takeUp) {
    const double expected = d.DegreesPerSecond(kTakeUpSpeed) * (takeUp->seconds - lost);
    table.backlash[int(axis)] = std::clamp(expected - std::fabs(takeUp->movedDeg), 0.0, 2.0);
  }
}

}  // namespace aim
