// Every frame the panel sends, once. Handlers look their frame up here; the
// simulated gimbal reads the meanings from the same table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

enum class FrameId {
  Centre, LockMode, FollowMode, TiltStop, GyroCalibrate, TiltSpeed, PanSpeed, PanStop,
  VersionQuery, ParamOneQuery, ParamTwoQuery, VersionSet, ParamOneSet, ParamTwoSet,
  DriftRead, DriftSave, DriftModeA, DriftModeB, DriftDirSwitch, DriftThreshold, DriftDirQuery,
  DriftPlusFirst, DriftPlusRepeat, DriftMinusFirst, DriftMinusRepeat,
  Photo, Record, PictureInPicture, PseudoColour, Irc, DigitalZoomIn, DigitalZoomOut,
  MenuUp, MenuDown, MenuLeft, MenuRight, MenuConfirm, MenuOpen,
  ZoomIn, ZoomOut, ZoomStop, FocusPlus, FocusMinus, FocusStop,
};

enum class Trigger {
  Click,    // the control's click
  Press,    // left button down on the control while the port is open
  Release,  // left button up on the control while the port is open
  Drift,    // drift sequencing: presses, releases, timer ticks and replies
};

struct FrameEntry {
  FrameId id;
  const char* text;  // complete text, or the prefix of a frame that carries a value
  char destination;  // 'G' gimbal, 'D' camera, 'M' lens
  Trigger trigger;
  int controls[2];   // control ids (0: none)
  const char* meaning;
};

const std::vector<FrameEntry>& Catalogue();
const FrameEntry& Entry(FrameId id);
std::string FrameText(FrameId id);

// The frame that a click, press or release of the control sends, if any.
const FrameEntry* FindFrame(int control, Trigger trigger);

// The catalogue entry whose text is the frame text or a prefix of it that stands for
// a value (speed, threshold, text writes). Null when the text is not one of ours.
const FrameEntry* IdentifyFrame(std::string_view text);

}  // namespace zelk
