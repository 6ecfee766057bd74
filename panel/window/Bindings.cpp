/*
 * Holds the table that ties a control and a trigger to a frame, and answers questions from it. A
 * press or click is looked up with FindBinding; for a press, PressFrame then turns the row found
 * into bytes, adding direction and speed where the frame needs them. HoldButtons derives its list
 * from the same rows, so a new Press or Drift row also becomes a hold button.
 */
#include "Bindings.h"

#include "Frame.h"
#include "Resource.h"
#include "Texts.h"

using zelk::FrameId;

// The lock button (a timer first), the drift mode switch (two frames in turn), the
// threshold and the three writes (values of their own) have handlers of their own.
const std::vector<Binding>& Bindings() {
  // Built on the first call and never changed, so references and row pointers handed out stay
  // valid until the program's static objects are destroyed. Up and down share one speed frame, as
  // do left and right; PressFrame tells them apart by control.
  static const std::vector<Binding> table = {
      {IDC_UP, Trigger::Press, FrameId::TiltSpeed},
      {IDC_DOWN, Trigger::Press, FrameId::TiltSpeed},
      {IDC_LEFT, Trigger::Press, FrameId::PanSpeed},
      {IDC_RIGHT, Trigger::Press, FrameId::PanSpeed},
      {IDC_ZOOM_IN, Trigger::Press, FrameId::ZoomIn},
      {IDC_ZOOM_OUT, Trigger::Press, FrameId::ZoomOut},
      {IDC_FOCUS_PLUS, Trigger::Press, FrameId::FocusPlus},
      {IDC_FOCUS_MINUS, Trigger::Press, FrameId::FocusMinus},
      {IDC_DRIFT_PLUS, Trigger::Drift, FrameId::DriftRead},
      {IDC_DRIFT_MINUS, Trigger::Drift, FrameId::DriftRead},

      {IDC_UP, Trigger::Release, FrameId::TiltStop},
      {IDC_DOWN, Trigger::Release, FrameId::TiltStop},
      {IDC_LEFT, Trigger::Release, FrameId::PanStop},
      {IDC_RIGHT, Trigger::Release, FrameId::PanStop},
      {IDC_ZOOM_IN, Trigger::Release, FrameId::ZoomStop},
      {IDC_ZOOM_OUT, Trigger::Release, FrameId::ZoomStop},
      {IDC_FOCUS_PLUS, Trigger::Release, FrameId::FocusStop},
      {IDC_FOCUS_MINUS, Trigger::Release, FrameId::FocusStop},

      {IDC_CENTRE, Trigger::Click, FrameId::Centre},
      {IDC_FOLLOW, Trigger::Click, FrameId::FollowMode},
      {IDC_PHOTO, Trigger::Click, FrameId::Photo},
      {IDC_RECORD, Trigger::Click, FrameId::Record},
      {IDC_PIP, Trigger::Click, FrameId::PictureInPicture},
      {IDC_PSEUDO_COLOUR, Trigger::Click, FrameId::PseudoColour},
      {IDC_IRC, Trigger::Click, FrameId::Irc},
      {IDC_DZOOM_IN, Trigger::Click, FrameId::DigitalZoomIn},
      {IDC_DZOOM_OUT, Trigger::Click, FrameId::DigitalZoomOut},
      {IDC_MENU_UP, Trigger::Click, FrameId::MenuUp},
      {IDC_MENU_DOWN, Trigger::Click, FrameId::MenuDown},
      {IDC_MENU_LEFT, Trigger::Click, FrameId::MenuLeft},
      {IDC_MENU_RIGHT, Trigger::Click, FrameId::MenuRight},
      {IDC_MENU_OK, Trigger::Click, FrameId::MenuConfirm},
      {IDC_MENU, Trigger::Click, FrameId::MenuOpen},
      {IDC_DRIFT_SAVE, Trigger::Click, FrameId::DriftSave},
      {IDC_GYRO_CALIBRATE, Trigger::Click, FrameId::GyroCalibrate},
      {IDC_DRIFT_DIR_SWITCH, Trigger::Click, FrameId::DriftDirSwitch},
      {IDC_DRIFT_DIR_QUERY, Trigger::Click, FrameId::DriftDirQuery},
      {IDC_VERSION_QUERY, Trigger::Click, FrameId::VersionQuery},
      {IDC_PARAM1_QUERY, Trigger::Click, FrameId::ParamOneQuery},
      {IDC_PARAM2_QUERY, Trigger::Click, FrameId::ParamTwoQuery},
  };
  return table;
}

// Null means the pair has no row, as for IDC_UP with Click or IDC_DRIFT_PLUS with Release, so
// callers must check before use.
const Binding* FindBinding(int control, Trigger trigger) {
  for (const Binding& b : Bindings())
    if (b.control == control && b.trigger == trigger) return &b;
  return nullptr;
}

const std::vector<int>& HoldButtons() {
  static const std::vector<int> buttons = [] {
    std::vector<int> ids;
    // Release rows are skipped because those controls already have a Press row: IDC_UP is listed
    // once, not twice, and the order is that of the table.
    for (const Binding& b : Bindings())
      if (b.trigger == Trigger::Press || b.trigger == Trigger::Drift) ids.push_back(b.control);
    return ids;
  }();
  return buttons;
}

zelk::OutFrame PressFrame(const Binding& press, int speed) {
  using zelk::Direction;
  const int id = press.control;
  // Only the pan and tilt frames carry a speed; for the others, such as ZoomIn, the speed is
  // ignored.
  if (press.frame != FrameId::PanSpeed && press.frame != FrameId::TiltSpeed) return zelk::Out(press.frame);
  // Right is the fallback, which holds while these two frames are bound to the four direction
  // buttons alone; another control given PanSpeed would move right.
  const Direction d = id == IDC_UP ? Direction::Up : id == IDC_DOWN ? Direction::Down : id == IDC_LEFT ? Direction::Left : Direction::Right;
  return {press.frame, zelk::SpeedFrame(d, speed)};
}

// A control that is neither of the first two counts as ParamTwo, so pass only the write buttons.
zelk::TextTarget WriteTarget(int control) {
  return control == IDC_VERSION_SET  ? zelk::TextTarget::Version
         : control == IDC_PARAM1_SET ? zelk::TextTarget::ParamOne
                                     : zelk::TextTarget::ParamTwo;
}

// The last text likewise stands for every kind not tested here.
const char* ReplyKindText(zelk::ReplyKind kind) {
  return kind == zelk::ReplyKind::Version    ? texts::kVersionKind
         : kind == zelk::ReplyKind::ParamOne ? texts::kParamOneKind
                                             : texts::kParamTwoKind;
}
