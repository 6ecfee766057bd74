// Every frame the panel sends, once: its text and what it means. Which control sends
// it is the panel's business; the simulated gimbal reads the meanings from here.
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

struct FrameEntry {
  FrameId id;
  const char* text;  // complete text, or the prefix of a frame that carries a value
  char destination;  // 'G' gimbal, 'D' camera, 'M' lens
  const char* meaning;
};

const std::vector<FrameEntry>& Catalogue();
const FrameEntry& Entry(FrameId id);
std::string FrameText(FrameId id);

// The catalogue entry whose text is the frame text or a prefix of it that stands for
// a value (speed, threshold, text writes). Null when the text is not one of ours.
const FrameEntry* IdentifyFrame(std::string_view text);

}  // namespace zelk
