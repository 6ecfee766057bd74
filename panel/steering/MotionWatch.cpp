/*
 * Keeps one bit per axis, set by a start frame and cleared by that axis's stop, so the axes are
 * tracked independently of each other.
 */
#include "MotionWatch.h"

#include "Catalogue.h"

namespace {

// An axis with a single start frame lists it twice.
struct AxisFrames {
  zelk::FrameId starts[2];
  zelk::FrameId stop;
};

// The start frames that go on until their axis's stop.
constexpr AxisFrames kAxes[] = {
    {{zelk::FrameId::PanSpeed, zelk::FrameId::PanSpeed}, zelk::FrameId::PanStop},
    {{zelk::FrameId::TiltSpeed, zelk::FrameId::TiltSpeed}, zelk::FrameId::TiltStop},
    {{zelk::FrameId::ZoomIn, zelk::FrameId::ZoomOut}, zelk::FrameId::ZoomStop},
    {{zelk::FrameId::FocusPlus, zelk::FrameId::FocusMinus}, zelk::FrameId::FocusStop},
};

}  // namespace

bool MotionWatch::Sent(std::string_view frame) {
  const zelk::FrameEntry* e = zelk::IdentifyFrame(frame);
  // An unrecognised frame changes nothing.
  if (!e) return Moving();
  for (unsigned axis = 0; axis < sizeof kAxes / sizeof kAxes[0]; ++axis) {
    const AxisFrames& a = kAxes[axis];
    // ZoomIn sets bit 2 (value 4); ZoomStop clears just that bit.
    if (e->id == a.starts[0] || e->id == a.starts[1]) m_moving |= 1u << axis;
    if (e->id == a.stop) m_moving &= ~(1u << axis);
  }
  return Moving();
}
