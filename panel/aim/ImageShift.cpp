/*
 * Averages BGRx pixels down to a brightness picture, resamples such a picture as if the camera had
 * turned, and passes the measuring of a shift to a function taken from a library loaded at run
 * time. The first two keep no state. Track keeps what its first call got, pointer or null, for the
 * rest of the process.
 */
#include "ImageShift.h"

#include "OwnLibrary.h"

#include <cstdio>
#include <string>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace aim {

Gray GrayFrom(const std::uint8_t* bgrx, int width, int height, int stride, int factor) {
  Gray g;
  factor = std::max(1, factor);
  // Whole blocks only: the columns and rows left over at the right and bottom go unread. 1366
  // pixels at a factor of 4 give 341 columns from the first 1364.
  g.width = width / factor;
  g.height = height / factor;
  if (g.width < 1 || g.height < 1) return {};
  g.px.assign(std::size_t(g.width) * std::size_t(g.height), 0.f);
  const float scale = 1.f / float(factor * factor);
  for (int y = 0; y < g.height * factor; ++y) {
    const std::uint8_t* row = bgrx + std::size_t(y) * std::size_t(stride);
    float* out = &g.px[std::size_t(y / factor) * std::size_t(g.width)];
    for (int x = 0; x < g.width * factor; ++x) {
      const std::uint8_t* p = row + std::size_t(x) * 4;
      out[x / factor] += (0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2]) * scale;
    }
  }
  return g;
}

Gray Turned(const Gray& g, double focal, double panDeg, double tiltDeg) {
  Gray out;
  out.width = g.width;
  out.height = g.height;
  out.px.resize(g.px.size());
  if (g.width < 2 || g.height < 2 || focal <= 0) return g;
  const double pan = panDeg * M_PI / 180, tilt = tiltDeg * M_PI / 180;
  const double cx = g.width / 2.0, cy = g.height / 2.0;
  // Where each column and row of the turned picture comes from.
  std::vector<double> fromX(std::size_t(g.width)), fromY(std::size_t(g.height));
  // A column becomes an angle off the axis, is turned, and becomes a column again. The upper bound
  // keeps x0 + 1 inside the picture: at a width of 320 it is 318.999, so 318 and 319 are read.
  for (int x = 0; x < g.width; ++x)
    fromX[std::size_t(x)] = std::clamp(cx + focal * std::tan(std::atan((x + 0.5 - cx) / focal) + pan) - 0.5, 0.0, g.width - 1.001);
  for (int y = 0; y < g.height; ++y)
    fromY[std::size_t(y)] = std::clamp(cy + focal * std::tan(std::atan((y + 0.5 - cy) / focal) + tilt) - 0.5, 0.0, g.height - 1.001);
  for (int y = 0; y < g.height; ++y) {
    const double sy = fromY[std::size_t(y)];
    const int y0 = int(sy);
    const float fy = float(sy - y0);
    for (int x = 0; x < g.width; ++x) {
      const double sx = fromX[std::size_t(x)];
      const int x0 = int(sx);
      const float fx = float(sx - x0);
      const float top = g.At(x0, y0) * (1 - fx) + g.At(x0 + 1, y0) * fx;
      const float bottom = g.At(x0, y0 + 1) * (1 - fx) + g.At(x0 + 1, y0 + 1) * fx;
      out.px[std::size_t(y) * std::size_t(g.width) + std::size_t(x)] = top * (1 - fy) + bottom * fy;
    }
  }
  return out;
}

Shift Track(const Gray& a, int ax, int ay, const Gray& b, int bx, int by, int w, int h, double within) {
  // A static's initialiser runs once, so a failed load is neither tried nor reported again; each
  // later call then returns a Shift with found false.
  static const TrackFn track = [] {
    std::string why;
    const auto entry = reinterpret_cast<TrackFn (*)(int)>(zelk::OwnLibraryEntry(kTrackLibrary, "zelk_track", &why));
    const TrackFn fn = entry ? entry(kTrackLibraryVersion) : nullptr;
    if (!fn) std::fprintf(stderr, "ZELK: no measuring of pictures: %s\n", why.empty() ? "not the library of this version" : why.c_str());
    return fn;
  }();
  return track ? track(a, ax, ay, b, bx, by, w, h, within) : Shift{};
}

}  // namespace aim
