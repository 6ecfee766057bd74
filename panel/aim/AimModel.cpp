/*
 * Turns pixel positions into angles, angles into timed pulses, and measured turns back into better
 * rates. Plan picks speed and duration from the table of the direction asked for, and Refine
 * corrects that same table from what a pulse really did. Both take the lost time into account in
 * the same way, so a refined rate fits the next plan. The tables must stay sorted by rising speed,
 * which ReadRates enforces and Plan relies on.
 */
#include "AimModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace aim {

namespace {
constexpr double kPi = 3.14159265358979323846;
double Rad(double deg) { return deg * kPi / 180; }
double Deg(double rad) { return rad * 180 / kPi; }
}  // namespace

double Direction::DegreesPerSecond(int speed) const {
  for (const Rate& r : rates)
    if (r.speed == speed) return r.degPerS;
  return 0;
}

Calibration Calibration::Defaults() {
  Calibration c;
  for (auto& axis : c.dirs)
    for (Direction& d : axis) {
      d.rates.clear();
      // Speed 16 is thus taken to turn 6.4 degrees a second. calibrated stays false, which marks
      // the table as a guess.
      for (int s : Speeds()) d.rates.push_back({s, 0.4 * s});
      d.lostMs = 0;
    }
  return c;
}

// The clamp keeps the tangent away from zero and from its pole. A width of 640 at 60 degrees gives
// about 554 pixels.
double FocalPixels(double width, double fovDeg) { return width / 2 / std::tan(Rad(std::clamp(fovDeg, 1.0, 170.0)) / 2); }

Angles PixelToAngles(double x, double y, double width, double height, double fovDeg) {
  // One focal length, from the width, serves both axes: pixels are taken to be square.
  const double f = FocalPixels(width, fovDeg);
  return {Deg(std::atan((x - width / 2) / f)), Deg(std::atan((y - height / 2) / f))};
}

double AngleToOffset(double deg, double width, double fovDeg) { return FocalPixels(width, fovDeg) * std::tan(Rad(deg)); }

Pulse Plan(const Calibration& c, Axis a, double deg, bool reversing, double leastDeg) {
  // Written as a negation so that NaN, which fails every comparison, also gives no pulse.
  if (!(std::fabs(deg) >= leastDeg) || !std::isfinite(deg)) return {};
  const Sense sense = deg > 0 ? Sense::Positive : Sense::Negative;
  const Direction& d = c.Of(a, sense);
  const double turn = std::fabs(deg) + (reversing ? c.backlash[int(a)] : 0);
  const Rate* chosen = nullptr;
  for (const Rate& r : d.rates) {
    if (r.degPerS <= 0) continue;
    if (!chosen) chosen = &r;  // the slowest usable, when none is long enough
    // Later rates overwrite earlier ones, so the fastest that is long enough wins. By the defaults
    // 5 degrees take 0.78 s at speed 16, 0.3125 s at 40 and 0.16 s at 80: 40 is chosen.
    if (turn / r.degPerS + d.lostMs / 1000 >= kShortestPulseS) chosen = &r;
  }
  if (!chosen) return {};
  // A negative lost time can outweigh a tiny turn; the lower bound keeps the pulse above zero. A
  // turn too long for the upper bound is cut short and needs another pulse.
  const double seconds = std::clamp(turn / chosen->degPerS + d.lostMs / 1000, 0.001, kLongestPulseS);
  return {sense == Sense::Positive ? chosen->speed : -chosen->speed, seconds};
}

void Refine(Calibration& c, Axis a, int speed, double seconds, double movedDeg, double weight) {
  Direction& d = c.Of(a, speed > 0 ? Sense::Positive : Sense::Negative);
  const double effective = seconds - d.lostMs / 1000;
  if (effective < 0.05 || movedDeg * speed <= 0) return;  // too short to tell, or it went the other way
  for (Rate& r : d.rates)
    if (r.speed == std::abs(speed)) {
      const double seen = std::fabs(movedDeg) / effective;
      // With a rate of 16, a measured 20 and weight 0.3 the new rate is 17.2.
      r.degPerS += (seen - r.degPerS) * std::clamp(weight, 0.0, 1.0);
    }
}

std::string RatesText(const Direction& d) {
  std::string out;
  for (const Rate& r : d.rates) {
    char piece[48];
    std::snprintf(piece, sizeof piece, "%s%d:%.4g", out.empty() ? "" : " ", r.speed, r.degPerS);
    out += piece;
  }
  return out;
}

// "S:R S:R …", speeds 1…127 rising, rates above 0 and below 1000.
bool ReadRates(const std::string& text, Direction& d) {
  std::istringstream in(text);
  std::vector<Rate> rates;
  std::string word;
  while (in >> word) {
    const auto colon = word.find(':');
    if (colon == std::string::npos || rates.size() >= 16) return false;
    Rate r;
    auto [p, ec] = std::from_chars(word.data(), word.data() + colon, r.speed);
    // The number must reach right up to the colon, so "6x:2" is refused.
    if (ec != std::errc() || p != word.data() + colon || r.speed < 1 || r.speed > 127) return false;
    try {
      std::size_t used = 0;
      r.degPerS = std::stod(word.substr(colon + 1), &used);
      // stod stops at the first character it cannot use; the count shows whether something was
      // left over.
      if (used != word.size() - colon - 1) return false;
    } catch (...) {
      return false;
    }
    if (!(r.degPerS > 0 && r.degPerS < 1000) || (!rates.empty() && r.speed <= rates.back().speed)) return false;
    rates.push_back(r);
  }
  if (rates.empty()) return false;
  // d is changed only once the whole text has passed, so a refused text leaves its old rates.
  d.rates = std::move(rates);
  return true;
}

std::string KeyOf(Axis a, Sense s) {
  if (a == Axis::Pan) return s == Sense::Positive ? "pan-right" : "pan-left";
  return s == Sense::Positive ? "tilt-down" : "tilt-up";
}

}  // namespace aim
