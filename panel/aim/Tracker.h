// Following an object from picture to picture: its look, taken where the operator locked
// it, found again in each new picture by normalised correlation around where it is
// expected, at three scales (the zoom changes its size), to a fraction of a pixel. A
// strong match teaches the look a little, so an object that turns or changes size is
// still found; a weak one teaches nothing. Plain C++, one thread.
#pragma once

#include "ImageShift.h"

#include <vector>

namespace aim {

class Tracker {
 public:
  // The look's samples a side: the box is sampled on this grid at any size.
  static constexpr int kGrid = 20;

  // Takes the look of the box of `size` pixels a side centred on (x, y). False when the
  // box is not wholly inside the picture, or shows nothing that could be found again for
  // sure: no shape above the picture's grain (sky, a field), or one that looks the same
  // a little further on (along a post, an edge, a fence).
  bool Lock(const Gray& g, double x, double y, double size);
  // The box's shape with its grain averaged away: its contrast in grey levels, and the
  // best correlation of it with its surroundings (twice the box a side) anywhere around
  // but where it is (within a box's side, a quarter side off at least).
  struct Distinct {
    double contrast = 0, alike = 1;
  };
  static Distinct DistinctnessAt(const Gray& g, double x, double y, double size);
  static constexpr double kLeastContrast = 5;  // grey levels, after the grain is averaged away
  static constexpr double kMostAlike = 0.9;
  bool Locked() const { return !m_model.empty(); }

  struct Match {
    bool found = false;    // a peak inside the search, the box inside the picture
    double x = 0, y = 0;   // the box's centre
    double size = 0;       // its side
    double score = -1;     // the correlation, -1…1
    bool outside = false;  // the best place puts the box mostly beyond the picture's edge
  };
  // Looks for the object with its centre within `radius` pixels of (ex, ey), of about
  // `size` pixels a side (0: the size it last had). When `learn` and the match is at
  // least `learnAbove`, the look moves toward what was found.
  Match Find(const Gray& g, double ex, double ey, double radius, bool learn, double learnAbove = 0.8, double size = 0);
  double Size() const { return m_size; }

  // How far what stands went from one picture to the next (the camera's turn as the
  // picture shows it, pixels): the surest of the picture's four corners that the box
  // (centre, side) is in none of. On a plain sky the object is the surest thing in any
  // window it is in, and a ground measured there would go with it.
  static Shift GroundShift(const Gray& before, const Gray& now, double x, double y, double side);
  // Whether the box went its own way or by with everything else (an edge the match crept
  // along, a patch of the ground, turned to on the reckoning's errors): judged once the
  // ground has gone kGroundLeast of the width; its own way is at least kOwnLeast of the
  // width off the ground's, and kOwnShare of the ground's.
  enum class Goes { Undecided, OwnWay, WithGround };
  static Goes HowItGoes(double boxDx, double boxDy, const Shift& ground, int width);
  static constexpr double kGroundLeast = 0.02, kOwnLeast = 0.006, kOwnShare = 0.25;

 private:
  // The correlation of the look with the box at (x, y) of side `size`; the box's
  // samples in `out` when given.
  double Score(const Gray& g, double x, double y, double size, std::vector<float>* out = nullptr) const;

  bool Anchored(const std::vector<float>& seen) const;
  static constexpr double kAnchored = 0.75;

  std::vector<float> m_model;  // kGrid², mean 0, norm 1
  std::vector<float> m_first;  // the look at the lock
  double m_size = 0;
};

}  // namespace aim
