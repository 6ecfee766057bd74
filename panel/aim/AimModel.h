// Aiming by a click on the picture, in numbers: where a pixel lies from the centre
// (a pinhole camera of a known field of view), how long a pulse at which speed turns
// the mount that far (a table per axis and direction: degrees a second for each speed
// byte used, the time a pulse loses to the mount's dead times, the play a reversal
// has to take up), and how a measured move refines the table. Plain C++.
#pragma once

#include "Motion.h"

#include <cstdint>
#include <string>
#include <vector>

namespace aim {

using zelk::Axis;
// Right and down are positive, as the direction buttons.
enum class Sense { Negative, Positive };

// The speed bytes a pulse may use, slowest first: each about three times the last.
inline const std::vector<int>& Speeds() {
  static const std::vector<int> speeds{2, 6, 16, 40, 80};
  return speeds;
}
inline constexpr double kShortestPulseS = 0.3;
inline constexpr double kLongestPulseS = 2.0;  // never longer, whatever the table says

struct Rate {
  int speed = 0;          // the byte
  double degPerS = 0;
};

// One axis in one direction.
struct Direction {
  std::vector<Rate> rates;  // by speed, slowest first
  double lostMs = 0;        // a pulse moves as if this much shorter (start dead time less stop's)
  double DegreesPerSecond(int speed) const;  // 0 when the speed is not in the table
};

struct Calibration {
  Direction dirs[2][2];            // [axis][sense]
  double backlash[2] = {0, 0};     // degrees of play, per axis
  double fov[2] = {60, 60};        // horizontal field of view of camera 1 and 2, degrees
  bool calibrated = false;         // from a run, not the defaults
  // Not the mount's, but set beside it ([aim] lost-search): how long a lost object is
  // looked for before the follow ends, seconds.
  double lostSearchS = 5;

  Direction& Of(Axis a, Sense s) { return dirs[int(a)][int(s)]; }
  const Direction& Of(Axis a, Sense s) const { return dirs[int(a)][int(s)]; }
  // A guess for a mount never calibrated: in proportion to the byte.
  static Calibration Defaults();
};

// Degrees from the centre to a pixel (x, y) of a picture w×h whose horizontal field of
// view is `fovDeg`: right and down positive.
struct Angles {
  double pan = 0, tilt = 0;
};
double FocalPixels(double width, double fovDeg);
Angles PixelToAngles(double x, double y, double width, double height, double fovDeg);
// The pixel offset from the centre at which a point `deg` off the axis appears.
double AngleToOffset(double deg, double width, double fovDeg);

struct Pulse {
  int speed = 0;        // signed: right and down positive; 0 for no pulse
  double seconds = 0;   // within (0, kLongestPulseS]
};
// A pulse that turns the axis by `deg`: the fastest speed whose pulse is at least
// kShortestPulseS (the slowest when none is), its time from the table, the lost time
// and, on a reversal, the play. No pulse for less than `leastDeg`.
Pulse Plan(const Calibration& c, Axis a, double deg, bool reversing, double leastDeg);

// What a pulse of `seconds` at `speed` actually turned (degrees, measured): the rate
// of that speed moves toward what it showed by `weight` (0…1). Moves with a reversal
// in them say nothing about the rate and are left out by the caller.
void Refine(Calibration& c, Axis a, int speed, double seconds, double movedDeg, double weight);

// The [aim] rows of zelk.conf: "pan-right = 2:0.62 6:1.94 …", "pan-right-lost = 20",
// "pan-backlash = 0.2", "fov1 = 60".
std::string RatesText(const Direction& d);
bool ReadRates(const std::string& text, Direction& d);
std::string KeyOf(Axis a, Sense s);  // "pan-right", "tilt-up" …

}  // namespace aim
