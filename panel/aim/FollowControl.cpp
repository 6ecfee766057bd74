/*
 * Turns calibration tables into speed bytes and back, and steers one axis by a filter that
 * compares pictures with a simulated camera. Rates sent enter through Commanded as dated orders,
 * which must come in time order; CameraAt adds them up to a given time. Measured puts a picture's
 * offset on top of that angle and corrects the object's angle and rate, from which RateAt looks
 * ahead. The box's side is kept apart, in logarithms.
 */
#include "FollowControl.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace aim {

namespace {

constexpr double kKeepOrdersS = 3;  // older orders are folded into the base

// The table's (speed, rate) points for a direction, with (0, 0) in front.
double Interpolate(const Direction& d, double x, bool byRate) {
  double x0 = 0, y0 = 0;
  for (const Rate& r : d.rates) {
    const double x1 = byRate ? r.degPerS : r.speed, y1 = byRate ? r.speed : r.degPerS;
    // Needs ascending points; x1 > x0 also avoids dividing by zero. Points (10, 2) and (20, 6)
    // turn 15 into 2 + 4 * 5 / 10 = 4.
    if (x <= x1 && x1 > x0) return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    x0 = x1;
    y0 = y1;
  }
  return x0 > 0 ? y0 * x / x0 : 0;  // beyond the table: in proportion to its last
}

}  // namespace

int SpeedForRate(const Calibration& c, Axis a, double degPerS, int most) {
  const Sense sense = degPerS < 0 ? Sense::Negative : Sense::Positive;
  const double speed = Interpolate(c.Of(a, sense), std::abs(degPerS), true);
  const int byte = std::clamp(int(std::lround(speed)), 0, std::clamp(most, 1, 127));
  return degPerS < 0 ? -byte : byte;
}

double RateOfSpeed(const Calibration& c, Axis a, int speed) {
  if (speed == 0) return 0;
  const double rate = Interpolate(c.Of(a, speed < 0 ? Sense::Negative : Sense::Positive), std::abs(speed), false);
  return speed < 0 ? -rate : rate;
}

void FollowAxis::Reset(double nowS, double rate) {
  m_seed = rate;
  m_orders.clear();
  m_baseAt = nowS;
  m_baseMotor = m_baseCamera = 0;
  m_seen = false;
  m_angle = m_rate = 0;
  m_seenAt = nowS;
  // A known rate backdates the start by startS, so RateAt skips the start margin.
  m_startedAt = rate != 0 ? nowS - m_s.startS : nowS;
  m_pending = false;
}

void FollowAxis::Commanded(double rate, double atS) {
  // An order holds until the next, so a repeated rate adds nothing.
  if (!m_orders.empty() && m_orders.back().rate == rate) return;
  m_orders.push_back({atS + m_s.delayS, rate});
  // Bounded: what is long past is folded into one angle.
  while (m_orders.size() > 1 && m_orders[1].at < atS - kKeepOrdersS) {
    const Order& o = m_orders.front();
    const double until = m_orders[1].at, from = std::max(m_baseAt, o.at);
    if (until > from) {
      m_baseMotor += o.rate * (until - from);
      // The camera moves only when the motor reaches an edge of the play: with 1 degree, motor 3
      // drags it to 2.5, and it stays there until the motor is back below 2.
      m_baseCamera = std::clamp(m_baseCamera, m_baseMotor - m_s.backlash / 2, m_baseMotor + m_s.backlash / 2);
    }
    m_baseAt = until;
    m_orders.pop_front();
  }
}

double FollowAxis::CameraAt(double tS) const {
  double motor = m_baseMotor, camera = m_baseCamera;
  for (std::size_t i = 0; i < m_orders.size(); ++i) {
    const double from = std::max(m_baseAt, m_orders[i].at);
    const double to = std::min(tS, i + 1 < m_orders.size() ? m_orders[i + 1].at : tS);
    if (to <= from) continue;
    motor += m_orders[i].rate * (to - from);
    camera = std::clamp(camera, motor - m_s.backlash / 2, motor + m_s.backlash / 2);
  }
  return camera;
}

void FollowAxis::Measured(double offsetDeg, double takenS) {
  const double z = CameraAt(takenS) + offsetDeg;
  if (!m_seen) {
    m_seen = true;
    m_angle = m_firstAngle = z;
    m_rate = m_seed;
    m_seenAt = takenS;
    return;
  }
  // The floor keeps beta / dt finite when two pictures carry the same time.
  const double dt = std::max(1e-3, takenS - m_seenAt);
  const double predicted = m_angle + m_rate * dt;
  if (std::abs(z - predicted) > m_s.jumpDeg) {
    // Believed once the next measure finds it near there too (as a real move does);
    // otherwise it was a wrong match, and is forgotten.
    const bool confirmed = m_pending && std::abs(z - m_pendingZ) <= m_s.jumpDeg;
    m_pending = !confirmed;
    m_pendingZ = z;
    m_pendingAt = takenS;
    // Angle, rate and m_seenAt stay, so the next prediction still starts from the last believed
    // measure.
    if (!confirmed) return;
  } else {
    m_pending = false;
  }
  const double r = z - predicted;
  m_angle = predicted + m_s.alpha * r;
  const double step = m_s.mostAccel * dt;
  // A confirmed jump of 5 degrees after 0.1 s would add 5 to the rate; mostAccel allows 1.5.
  m_rate += std::clamp(m_s.beta / dt * r, -step, step);
  m_rate = std::clamp(m_rate, -m_s.mostRate, m_s.mostRate);
  m_seenAt = takenS;
}

double FollowAxis::RateAt(double nowS) const {
  if (!m_seen) return 0;
  const double when = nowS + m_s.delayS;
  // CameraAt(when) counts orders sent but not yet answered, so they aren't corrected for twice.
  const double offset = m_angle + m_rate * (when - m_seenAt) - CameraAt(when);
  const double margin = nowS - m_startedAt < m_s.startS ? m_s.startMargin : m_s.margin + m_s.marginShare * std::abs(m_rate);
  const double limit = std::min(m_s.mostRate, std::abs(m_rate) + margin);
  return std::clamp(m_rate + m_s.gain * offset, -limit, limit);
}

void BoxSize::Reset(double side) {
  m_side = side;
  m_seen.clear();
}

double BoxSize::Take(double measured, double atS, bool zooming) {
  // Written this way, NaN is refused too.
  if (!(measured > 0)) return m_side;
  if (zooming || !(m_side > 0)) {
    Reset(measured);
    return m_side;
  }
  m_seen.emplace_back(atS, std::log(measured / m_side));
  while (!m_seen.empty() && atS - m_seen.front().first > kWindowS) m_seen.pop_front();
  const int n = int(m_seen.size());
  if (n < kLeastMeasures || atS - m_seen.front().first < kLeastSpanS) return m_side;
  int larger = 0, smaller = 0;
  std::vector<double> steps;
  for (const auto& [at, step] : m_seen) {
    larger += step >= kLeastStep;
    smaller += step <= -kLeastStep;
    steps.push_back(step);
  }
  if (larger < kAgreeing * n && smaller < kAgreeing * n) return m_side;
  std::nth_element(steps.begin(), steps.begin() + n / 2, steps.end());
  m_side *= std::exp(steps[std::size_t(n / 2)]);
  // These logs were taken against the old side and can't be weighed against the new one.
  m_seen.clear();
  return m_side;
}

}  // namespace aim
