// How far the picture moved: a window of one picture found in another by phase
// correlation (FFTW), to a fraction of a pixel. Plain C++; not thread-safe (FFTW's
// planner), so one thread measures.
#pragma once

#include <cstdint>
#include <vector>

namespace aim {

// A picture's brightness, made smaller by averaging.
struct Gray {
  int width = 0, height = 0;
  std::vector<float> px;
  float At(int x, int y) const { return px[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};
// From BGRx pixels (`stride` in bytes), `factor` pixels a side to one (1 or more).
Gray GrayFrom(const std::uint8_t* bgrx, int width, int height, int stride, int factor);

// The picture as the camera would have seen it turned by (panDeg, tiltDeg), right and
// down positive: a pinhole of `focal` pixels, turned about each axis in turn (as the
// mount turns). Matching a picture against the next one so turned leaves no difference
// of scale across it (a point at the edge is larger than at the centre). Beyond the
// picture, its edge is repeated.
Gray Turned(const Gray& g, double focal, double panDeg, double tiltDeg);

struct Shift {
  double dx = 0, dy = 0;  // what sits at (x, y) of the first window sits at (x + dx, y + dy) of the second
  double peak = 0;        // the correlation's peak, 0…1: how sure
  bool found = false;     // a peak that stands out
};

// The w×h window at (ax, ay) of `a` looked for in the w×h window at (bx, by) of `b`; both
// windows must lie inside their pictures. Shifts up to half the window each way, or up
// to `within` pixels when it is given: a scene that repeats itself (posts, fields) has
// more than one peak, and the one near where the motion should have brought it is it.
// The measuring is FFTW's, in a library of the program's own loaded with the first call
// (a panel that never aims never loads FFTW); without it nothing is found.
Shift Track(const Gray& a, int ax, int ay, const Gray& b, int bx, int by, int w, int h, double within = -1);

using TrackFn = Shift (*)(const Gray& a, int ax, int ay, const Gray& b, int bx, int by, int w, int h, double within);
inline constexpr int kTrackLibraryVersion = 1;
inline constexpr const char* kTrackLibrary = "libzelk_track.so";

}  // namespace aim
