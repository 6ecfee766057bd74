// What moves on the gimbal and its camera, and which frames start and stop each: the
// one table that every source of motion and the ledger of the line go by. Plain C++.
#pragma once

#include "Catalogue.h"

#include <optional>
#include <string>

namespace zelk {

enum class Axis { Pan, Tilt };
// Pan and tilt first, so that an axis is a motion of the same number.
enum class Motion { Pan, Tilt, Zoom, Focus };
inline constexpr int kMotions = 4;
inline constexpr Motion kAllMotions[] = {Motion::Pan, Motion::Tilt, Motion::Zoom, Motion::Focus};

inline Motion MotionOf(Axis a) { return a == Axis::Pan ? Motion::Pan : Motion::Tilt; }
inline std::optional<Axis> AxisOf(Motion m) {
  if (m == Motion::Pan) return Axis::Pan;
  if (m == Motion::Tilt) return Axis::Tilt;
  return std::nullopt;
}
inline int Index(Motion m) { return static_cast<int>(m); }
// An axis's place in a pair of anything kept per axis: pan 0, tilt 1.
inline int Index(Axis a) { return static_cast<int>(a); }

// A frame on its way to the line: what it is, and its text without the checksum.
struct OutFrame {
  FrameId id;
  std::string text;
};
OutFrame Out(FrameId id);
// Pan or tilt at a signed speed: right and down positive, as the direction buttons.
OutFrame SpeedOut(Axis axis, int speed);

// The motion a frame starts and goes on until its stop, or the one it stops.
std::optional<Motion> StartedBy(FrameId id);
std::optional<Motion> StoppedBy(FrameId id);
FrameId StopOf(Motion m);
const char* MotionName(Motion m);  // "pan", "tilt", "zoom", "focus"

}  // namespace zelk
