// Following's measures, on its measuring thread: the object found again in each picture
// (or locked), and the ground's shift weighed against the box's while the camera turns.
#include "FollowingTask.h"

#include <algorithm>
#include <cmath>

namespace {

// About 320 pixels across whatever the camera's size: the object's look needs no more,
// and the work stays the same from 640×360 to 1080p.
aim::Gray GrayOf(const QImage& p) {
  if (p.isNull() || p.format() != QImage::Format_RGB32) return {};
  const int factor = std::max(1, int(std::lround(p.width() / 320.0)));
  return aim::GrayFrom(p.constBits(), p.width(), p.height(), int(p.bytesPerLine()), factor);
}

}  // namespace

Following::Found Following::Measure(aim::Tracker& tracker, aim::Gray& ground, const Task& t) {
  Found f;
  f.generation = t.generation;
  f.receivedUs = t.receivedUs;
  f.lock = t.lock;
  f.width = t.picture.width();
  f.height = t.picture.height();
  aim::Gray g = GrayOf(t.picture);
  if (g.width < 16) return f;
  const double sx = g.width, sy = g.height;
  f.grayWidth = g.width;
  f.ground = t.ground;
  if (t.lock) {
    f.locked = tracker.Lock(g, t.at.x() * sx, t.at.y() * sy, kBoxSide * sx);
    f.match.found = f.locked;
    f.match.score = f.locked ? 1 : -1;
    f.match.x = t.at.x();
    f.match.y = t.at.y();
    f.match.size = kBoxSide;
    return f;
  }
  aim::Tracker::Match m = tracker.Find(g, t.expected.x() * sx, t.expected.y() * sy, t.radius * sx, t.learn, 0.8, t.size * sx);
  // Looked for long and wide, a post or a fence it was last seen beside may match as
  // well as the object: taken again only on what a lock would take.
  if (t.lost && m.found && m.score >= kRelock) {
    const aim::Tracker::Distinct d = aim::Tracker::DistinctnessAt(g, m.x, m.y, m.size);
    f.distinct = d.contrast >= aim::Tracker::kLeastContrast && d.alike <= aim::Tracker::kMostAlike;
  }
  m.x /= sx;
  m.y /= sy;
  m.size /= sx;
  f.match = m;
  if (t.ground == Ground::Against && m.found) {
    f.groundShift = aim::Tracker::GroundShift(ground, g, m.x * sx, m.y * sy, m.size * sx);
    f.boxDx = (m.x - t.groundFrom.x()) * sx;
    f.boxDy = (m.y - t.groundFrom.y()) * sy;
  }
  if (t.ground == Ground::Keep) ground = std::move(g);
  return f;
}
