/*
 * Maps each motion to the frames that start and stop it, and looks the table up from either side;
 * also pairs frame ids with their finished texts.
 */
#include "Motion.h"

#include "Frame.h"

namespace zelk {

namespace {

struct MotionFrames {
  Motion motion;
  FrameId starts[2];
  FrameId stop;
  const char* name;
};

// StopOf and MotionName index by the enum's number, so rows must keep the order of Motion. Pan and
// tilt repeat one start id because the speed's sign gives the direction.
constexpr MotionFrames kTable[] = {
    {Motion::Pan, {FrameId::PanSpeed, FrameId::PanSpeed}, FrameId::PanStop, "pan"},
    {Motion::Tilt, {FrameId::TiltSpeed, FrameId::TiltSpeed}, FrameId::TiltStop, "tilt"},
    {Motion::Zoom, {FrameId::ZoomIn, FrameId::ZoomOut}, FrameId::ZoomStop, "zoom"},
    {Motion::Focus, {FrameId::FocusPlus, FrameId::FocusMinus}, FrameId::FocusStop, "focus"},
};

}  // namespace

OutFrame Out(FrameId id) { return {id, FrameText(id)}; }

// Right and Down are not negated by SpeedFrame, so -5 becomes "FB", the same byte as left or up at
// 5.
OutFrame SpeedOut(Axis axis, int speed) {
  return axis == Axis::Pan ? OutFrame{FrameId::PanSpeed, SpeedFrame(Direction::Right, speed)}
                           : OutFrame{FrameId::TiltSpeed, SpeedFrame(Direction::Down, speed)};
}

std::optional<Motion> StartedBy(FrameId id) {
  for (const MotionFrames& m : kTable)
    if (m.starts[0] == id || m.starts[1] == id) return m.motion;
  return std::nullopt;
}

std::optional<Motion> StoppedBy(FrameId id) {
  for (const MotionFrames& m : kTable)
    if (m.stop == id) return m.motion;
  return std::nullopt;
}

FrameId StopOf(Motion m) { return kTable[Index(m)].stop; }
const char* MotionName(Motion m) { return kTable[Index(m)].name; }

}  // namespace zelk
