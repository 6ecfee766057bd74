// Following, in numbers: one axis's controller. The gimbal says nothing of its angle,
// so the camera's angle is reckoned from the speeds the line sent (each from the
// calibration's table, after the mount's dead time, with the play a reversal takes
// up); a picture's offset of the object, at the time the picture was taken, then gives
// the object's own angle, and a filter its angle and rate. The rate asked for is the
// object's, plus what brings it to the centre by the time the mount answers. Plain C++.
#pragma once

#include "AimModel.h"

#include <deque>

namespace aim {

// The speed byte (signed, right and down positive) nearest to `degPerS` by the table of
// the axis, within ±`most`; 0 below half the slowest step.
int SpeedForRate(const Calibration& c, Axis a, double degPerS, int most);
// What the table says a speed byte turns, degrees a second, signed.
double RateOfSpeed(const Calibration& c, Axis a, int speed);

class FollowAxis {
 public:
  struct Settings {
    double gain = 2.5;     // per second: an offset is halved in about a quarter second
    double delayS = 0.06;  // from a frame on the line to the mount answering it
    double backlash = 0;   // degrees of play
    double alpha = 0.5, beta = 0.1;
    double mostRate = 40;  // degrees a second
    // Never faster than the evidence: the object's measured rate plus this margin
    // (degrees a second), the smaller one for the first startS of a lock, while the
    // object's rate is still hearsay; and the measured rate itself changes by at most
    // mostAccel a second each second (a match that jumps is not a dash of 100°/s).
    // An object taken again after it was lost has a rate known already: no start, and
    // a margin that grows with its rate, so that it is caught up with.
    double margin = 4, marginShare = 0.5, startMargin = 2, startS = 2;
    double mostAccel = 15;
    // A measure this far (degrees) from where the object was expected waits for the
    // next to confirm it before it is believed.
    double jumpDeg = 2;
  };
  FollowAxis() = default;
  void SetSettings(const Settings& s) { m_s = s; }
  // `rate`: what the object is known to do already (degrees a second), as when it is
  // taken again after it was lost.
  void Reset(double nowS, double rate = 0);

  // The line sent this rate (degrees a second, signed) at `atS`.
  void Commanded(double rate, double atS);
  // The object was `offsetDeg` off the centre (right and down positive) in a picture
  // taken at `takenS`.
  void Measured(double offsetDeg, double takenS);
  bool Measuring() const { return m_seen; }
  // The rate to ask for at `nowS`: the object's, plus its offset when the mount answers
  // over `1 / gain`, within the object's rate and a margin. With no measurement for a
  // while, the object is taken to go on as it went.
  double RateAt(double nowS) const;
  double ObjectRate() const { return m_rate; }
  // How far the object has gone (degrees, filtered) since it was first measured.
  double Travelled() const { return m_seen ? m_angle - m_firstAngle : 0; }
  // The start (its smaller margin) counted from `nowS`: the follow begins to move now.
  void StartNow(double nowS) { m_startedAt = nowS; }
  // Where the reckoned camera points at `tS`, degrees from where the follow began.
  double CameraAt(double tS) const;

 private:
  struct Order {
    double at, rate;
  };
  Settings m_s;
  std::deque<Order> m_orders;  // since m_baseAt
  double m_baseAt = 0, m_baseMotor = 0, m_baseCamera = 0;
  bool m_seen = false;
  double m_angle = 0, m_rate = 0, m_seenAt = 0;  // the object's, filtered
  double m_firstAngle = 0;
  double m_startedAt = 0;
  bool m_pending = false;  // a jump not yet confirmed
  double m_pendingZ = 0, m_pendingAt = 0;
  double m_seed = 0;
};

// The box's side, changed only with evidence. The tracker measures the size in steps of
// 5 % each picture, and its noise walks at random: a size that drifts is a view taken
// as narrower or wider, and a gain that drifts with it. While the operator's zoom moves
// (and a moment after, for the picture's age) each measure is taken; otherwise only
// measures that agree for a while (an object coming nearer) move it, by their median.
class BoxSize {
 public:
  static constexpr double kWindowS = 2;        // the measures weighed
  static constexpr double kLeastSpanS = 0.5;   // they cover at least this
  static constexpr int kLeastMeasures = 4;
  static constexpr double kAgreeing = 0.8;     // this share of them larger (or smaller)
  static constexpr double kLeastStep = 0.024;  // by at least half a step (log)
  void Reset(double side);
  // A picture's measure of the side, at `atS`; returns the side to use.
  double Take(double measured, double atS, bool zooming);
  double Side() const { return m_side; }

 private:
  double m_side = 0;
  std::deque<std::pair<double, double>> m_seen;  // when, log(measure / side)
};

}  // namespace aim
