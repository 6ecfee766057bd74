// Aiming's measures, on its measuring thread: the picture made grey, then the shift since
// a reference, a point found again, or a turn measured.
#include "AimingTask.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A window half the picture's size around (x, y), kept inside it.
struct Window {
  int x, y, w, h;
};
Window Around(const aim::Gray& g, double x, double y) {
  const int w = std::max(8, g.width / 2), h = std::max(8, g.height / 2);
  return {std::clamp(int(std::lround(x - w / 2.0)), 0, g.width - w), std::clamp(int(std::lround(y - h / 2.0)), 0, g.height - h), w, h};
}

// The point (tx, ty) of `ref` in `now`, looked for around (ex, ey): first with half the
// picture, then with a small window centred on the point itself, as the picture's
// scale differs across it (a pinhole's) and a large window's shift is its centre's.
// `within`: how far from where it is expected the point may be.
bool Find(const aim::Gray& ref, double tx, double ty, const aim::Gray& now, double ex, double ey, double within, double& x, double& y) {
  const Window a = Around(ref, tx, ty), b = Around(now, ex, ey);
  // Where the window's own shift would put the point if it were just where expected.
  const double zeroX = b.x + (tx - a.x), zeroY = b.y + (ty - a.y);
  const aim::Shift coarse = aim::Track(ref, a.x, a.y, now, b.x, b.y, a.w, a.h, within + std::hypot(zeroX - ex, zeroY - ey));
  if (!coarse.found) return false;
  x = b.x + (tx - a.x) + coarse.dx;
  y = b.y + (ty - a.y) + coarse.dy;
  const double room = std::min({48.0, tx, ty, ref.width - tx, ref.height - ty, x, y, now.width - x, now.height - y});
  const int half = int(room) - 1;
  if (half < 12) return true;
  const int ax = int(std::lround(tx)) - half, ay = int(std::lround(ty)) - half;
  const int bx = int(std::lround(x)) - half, by = int(std::lround(y)) - half;
  const aim::Shift fine = aim::Track(ref, ax, ay, now, bx, by, 2 * half, 2 * half);
  if (fine.found && std::hypot(bx + (tx - ax) + fine.dx - x, by + (ty - ay) + fine.dy - y) < half / 2.0) {
    x = bx + (tx - ax) + fine.dx;
    y = by + (ty - ay) + fine.dy;
  }
  return true;
}

// At most about 640 pixels across: fine enough for a tenth of a percent.
aim::Gray GrayOf(const QImage& p) {
  if (p.isNull() || p.format() != QImage::Format_RGB32) return {};
  const int factor = std::max(1, (p.width() + 320) / 640);
  return aim::GrayFrom(p.constBits(), p.width(), p.height(), int(p.bytesPerLine()), factor);
}

}  // namespace

// On the measuring thread: the picture made grey, then what the task asks of it.
Aiming::Found Aiming::Measure(const Task& t) {
  Found f;
  f.kind = t.kind;
  f.generation = t.generation;
  f.now = t.now ? t.now : std::make_shared<const aim::Gray>(GrayOf(t.picture));
  const aim::Gray& now = *f.now;
  if (now.width < 16 || (t.ref && (t.ref->width != now.width || t.ref->height != now.height))) return f;
  switch (t.kind) {
    case Task::Follow:
    case Task::Settle: {
      if (!t.ref) return f;
      const Window w = t.kind == Task::Follow ? Around(*t.ref, t.tx, t.ty) : Around(now, now.width / 2.0, now.height / 2.0);
      const aim::Shift s = aim::Track(*t.ref, w.x, w.y, now, w.x, w.y, w.w, w.h);
      f.found = s.found;
      f.dx = s.dx;
      f.dy = s.dy;
      return f;
    }
    case Task::Point: {
      // The picture before, turned as planned, looks as the one after should: the point
      // is where it is expected, at the scale it has there.
      const aim::Angles before = aim::PixelToAngles(t.tx, t.ty, now.width, now.height, t.fov);
      const double ex = now.width / 2.0 + aim::AngleToOffset(before.pan - t.planned[0], now.width, t.fov);
      const double ey = now.height / 2.0 + aim::AngleToOffset(before.tilt - t.planned[1], now.width, t.fov);
      const aim::Gray turned = aim::Turned(*t.ref, aim::FocalPixels(now.width, t.fov), t.planned[0], t.planned[1]);
      f.found = Find(turned, ex, ey, now, ex, ey, t.within, f.x, f.y) && f.x >= 0 && f.y >= 0 && f.x <= now.width &&
                f.y <= now.height;
      return f;
    }
    case Task::Turn: {
      // What is left between the picture before, turned as planned, and the one after, at
      // the centre, is how far the turn missed the plan (a centre's content moves by
      // -f·tan(turn)).
      const double focal = aim::FocalPixels(now.width, t.fov);
      const aim::Gray turned = aim::Turned(*t.ref, focal, t.planned[0], t.planned[1]);
      const Window c = Around(now, now.width / 2.0, now.height / 2.0);
      const aim::Shift s = aim::Track(turned, c.x, c.y, now, c.x, c.y, c.w, c.h, t.within);
      f.found = s.found;
      f.moved = t.planned[t.axis] - std::atan((t.axis == 0 ? s.dx : s.dy) / focal) * 180 / kPi;
      return f;
    }
  }
  return f;
}
