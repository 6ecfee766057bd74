#include "Tracker.h"

#include <algorithm>
#include <cmath>

namespace aim {

namespace {

constexpr double kLearnRate = 0.08;
constexpr double kScaleStep = 1.05;

float Sample(const Gray& g, double x, double y) {
  // Pixel centres lie at halves: 10.5 reads pixel 10 alone. The clamp repeats the edge and keeps
  // x0 + 1 inside, which needs a picture at least 2 pixels each way.
  x = std::clamp(x - 0.5, 0.0, g.width - 1.001);
  y = std::clamp(y - 0.5, 0.0, g.height - 1.001);
  const int x0 = int(x), y0 = int(y);
  const float fx = float(x - x0), fy = float(y - y0);
  const float top = g.At(x0, y0) * (1 - fx) + g.At(x0 + 1, y0) * fx;
  const float bottom = g.At(x0, y0 + 1) * (1 - fx) + g.At(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Mean 0, norm 1; false when flat.
bool Normalise(std::vector<float>& v) {
  double sum = 0;
  for (float f : v) sum += f;
  const float mean = float(sum / double(v.size()));
  double norm = 0;
  for (float& f : v) {
    f -= mean;
    norm += double(f) * f;
  }
  if (norm < 1e-3 * double(v.size())) return false;  // under a thirtieth of a grey level: nothing to follow
  const float k = float(1 / std::sqrt(norm));
  for (float& f : v) f *= k;
  return true;
}

// The peak's fraction of a step from three scores around it.
double Vertex(double before, double at, double after) {
  // A parabola through the three: 0.6, 0.9, 0.8 give d = -0.4 and an offset of 0.25 towards the
  // larger side.
  const double d = before - 2 * at + after;
  return d < 0 ? std::clamp(0.5 * (before - after) / d, -0.5, 0.5) : 0;
}

// The box at (x, y) of side `size` on a coarse grid, `cells` a side, each sample the mean
// of 16 across its cell: the grain of the picture (its noise, its encoder) averages away.
constexpr int kCoarse = 8;
std::vector<float> CoarseBox(const Gray& g, double x, double y, double size, int cells = kCoarse) {
  std::vector<float> box(std::size_t(cells) * cells);
  const double step = size / cells, sub = step / 4;
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      const double cx = x - size / 2 + (i + 0.5) * step, cy = y - size / 2 + (j + 0.5) * step;
      float sum = 0;
      for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) sum += Sample(g, cx + (u - 1.5) * sub, cy + (v - 1.5) * sub);
      box[std::size_t(j) * cells + std::size_t(i)] = sum / 16;
    }
  return box;
}

double StdDev(const std::vector<float>& v) {
  double sum = 0, squares = 0;
  for (float f : v) {
    sum += f;
    squares += double(f) * f;
  }
  const double mean = sum / double(v.size());
  return std::sqrt(std::max(0.0, squares / double(v.size()) - mean * mean));
}

}  // namespace

Tracker::Distinct Tracker::DistinctnessAt(const Gray& g, double x, double y, double size) {
  Distinct d;
  d.contrast = StdDev(CoarseBox(g, x, y, size));
  // What it looks like with its surroundings (twice the box a side: an object larger
  // than the box is told by its ends), against the same around it, an eighth of the
  // box's side at a time, from a quarter side off to a whole side.
  constexpr int kWideCells = 2 * kCoarse;
  const double wide = 2 * size, step = size / kCoarse;
  std::vector<float> look = CoarseBox(g, x, y, wide, kWideCells);
  if (!Normalise(look)) return d;
  d.alike = -1;
  for (int j = -kCoarse; j <= kCoarse; ++j)
    for (int i = -kCoarse; i <= kCoarse; ++i) {
      if (std::max(std::abs(i), std::abs(j)) < kCoarse / 4) continue;
      std::vector<float> there = CoarseBox(g, x + i * step, y + j * step, wide, kWideCells);
      if (!Normalise(there)) continue;
      double dot = 0;
      for (std::size_t k = 0; k < look.size(); ++k) dot += double(look[k]) * there[k];
      d.alike = std::max(d.alike, dot);
    }
  return d;
}

// What is learnt stays like what was locked: an object that slides behind a post, a
// little more each picture, would otherwise teach the look the post, and the post is
// followed while the object walks on.
bool Tracker::Anchored(const std::vector<float>& seen) const {
  double dot = 0;
  for (std::size_t k = 0; k < m_first.size() && k < seen.size(); ++k) dot += double(seen[k]) * m_first[k];
  return dot >= kAnchored;
}

double Tracker::Score(const Gray& g, double x, double y, double size, std::vector<float>* out) const {
  std::vector<float> local;
  // With `out` given, the normalised samples stay there for Find to learn from.
  std::vector<float>& box = out ? *out : local;
  box.resize(std::size_t(kGrid) * kGrid);
  const double step = size / kGrid;
  const double left = x - size / 2 + step / 2, top = y - size / 2 + step / 2;
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) box[std::size_t(j) * kGrid + std::size_t(i)] = Sample(g, left + i * step, top + j * step);
  if (!Normalise(box)) return -1;
  double dot = 0;
  for (std::size_t k = 0; k < box.size(); ++k) dot += double(box[k]) * m_model[k];
  return dot;
}

bool Tracker::Lock(const Gray& g, double x, double y, double size) {
  m_model.clear();
  if (g.width < 8 || g.height < 8 || size < 4 || x - size / 2 < 0 || y - size / 2 < 0 || x + size / 2 > g.width ||
      y + size / 2 > g.height)
    return false;
  const double step = size / kGrid;
  std::vector<float> look(std::size_t(kGrid) * kGrid);
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i)
      look[std::size_t(j) * kGrid + std::size_t(i)] = Sample(g, x - size / 2 + (i + 0.5) * step, y - size / 2 + (j + 0.5) * step);
  if (!Normalise(look)) return false;
  const Distinct d = DistinctnessAt(g, x, y, size);
  if (d.contrast < kLeastContrast || d.alike > kMostAlike) return false;
  m_model = look;
  m_first = std::move(look);
  m_size = size;
  return true;
}

Tracker::Match Tracker::Find(const Gray& g, double ex, double ey, double radius, bool learn, double learnAbove, double size) {
  Match m;
  if (!Locked() || g.width < 8 || g.height < 8) return m;
  const double base = size >= 4 ? size : m_size;
  // Coarse: every other pixel over the search at the present size; then each pixel
  // around the best, at three sizes; then the fraction.
  const int reach = std::max(1, int(std::ceil(radius)));
  double best = -2, bx = ex, by = ey;
  for (int dy = -reach; dy <= reach; dy += 2)
    for (int dx = -reach; dx <= reach; dx += 2) {
      if (dx * dx + dy * dy > (reach + 1) * (reach + 1)) continue;
      const double s = Score(g, ex + dx, ey + dy, base);
      if (s > best) {
        best = s;
        bx = ex + dx;
        by = ey + dy;
      }
    }
  double bestSize = base;
  const double cx = bx, cy = by;
  for (double side : {base, base * kScaleStep, base / kScaleStep})
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const double s = Score(g, cx + dx, cy + dy, side);
        if (s > best) {
          best = s;
          bx = cx + dx;
          by = cy + dy;
          bestSize = side;
        }
      }
  const double left = Score(g, bx - 1, by, bestSize), right = Score(g, bx + 1, by, bestSize);
  const double up = Score(g, bx, by - 1, bestSize), down = Score(g, bx, by + 1, bestSize);
  m.x = bx + Vertex(left, best, right);
  m.y = by + Vertex(up, best, down);
  m.size = bestSize;
  m.score = best;
  // Mostly beyond the edge: what is matched there is the repeated edge, not the object.
  m.outside = m.x < 0 || m.y < 0 || m.x > g.width || m.y > g.height;
  m.found = !m.outside && best > -1;
  std::vector<float> seen;
  if (m.found && learn && best >= learnAbove && Score(g, m.x, m.y, bestSize, &seen) > -1 && Anchored(seen)) {
    for (std::size_t k = 0; k < m_model.size(); ++k) m_model[k] = float((1 - kLearnRate) * m_model[k] + kLearnRate * seen[k]);
    Normalise(m_model);
    m_size = bestSize;
  } else if (m.found && best >= learnAbove) {
    m_size = bestSize;
  }
  return m;
}

Shift Tracker::GroundShift(const Gray& before, const Gray& now, double x, double y, double side) {
  Shift best;
  if (before.width != now.width || before.height != now.height || now.width < 16) return best;
  const int w = now.width / 3, h = now.height / 3;
  const double reach = side * 0.75;  // it may have gone a little since the picture before
  for (int cx : {now.width / 24, now.width - now.width / 24 - w})
    for (int cy : {now.height / 24, now.height - now.height / 24 - h}) {
      if (x + reach > cx && x - reach < cx + w && y + reach > cy && y - reach < cy + h) continue;
      const Shift s = Track(before, cx, cy, now, cx, cy, w, h);
      if (s.found && s.peak > best.peak) best = s;
    }
  return best;
}

Tracker::Goes Tracker::HowItGoes(double boxDx, double boxDy, const Shift& ground, int width) {
  if (!ground.found || width <= 0) return Goes::Undecided;
  const double went = std::hypot(ground.dx, ground.dy) / width;
  if (went < kGroundLeast) return Goes::Undecided;
  const double own = std::hypot(boxDx - ground.dx, boxDy - ground.dy) / width;
  return own >= std::max(kOwnLeast, kOwnShare * went) ? Goes::OwnWay : Goes::WithGround;
}

}  // namespace aim
