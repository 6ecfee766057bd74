/*
 * Holds the one table that ties each frame id to its text, destination and meaning, and searches
 * it in both directions. Entry and FrameText go from an id to its row, for building a frame;
 * IdentifyFrame goes from a text back to the row it came from. The texts carry no checksum, so a
 * caller adds it before sending and takes it off before identifying.
 */
#include "Catalogue.h"

#include "Frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk {

// The table is built on the first call and lives until the program ends, so the references and
// pointers into it that Entry and IdentifyFrame give out stay valid and must not be freed.
const std::vector<FrameEntry>& Catalogue() {
  static const std::vector<FrameEntry> table = {
      {FrameId::Centre, "#QJUG2wPTZ05", 'G', "centre the gimbal"},
      {FrameId::LockMode, "#QJUG2wPTZ06", 'G', "lock mode"},
      {FrameId::FollowMode, "#QJUG2wPTZ07", 'G', "follow mode"},
      {FrameId::TiltStop, "#QJUG2wPTZ00", 'G', "end of an up or down movement"},
      {FrameId::GyroCalibrate, "#qjUG2wPTZ09", 'G', "gyro calibration"},
      {FrameId::TiltSpeed, "#QJUG2wGSP", 'G', "tilt at a speed"},
      {FrameId::PanSpeed, "#QJUG2wGSY", 'G', "pan at a speed"},
      {FrameId::PanStop, "#QJUG2wGSY00", 'G', "end of a left or right movement"},
      {FrameId::VersionQuery, "#QJUG2rVER00", 'G', "version number query"},
      {FrameId::ParamOneQuery, "#QJUG2rPA100", 'G', "parameter one query"},
      {FrameId::ParamTwoQuery, "#QJUG2rPA200", 'G', "parameter two query"},
      {FrameId::VersionSet, "#qjUG3wVER", 'G', "set the version number"},
      {FrameId::ParamOneSet, "#qjUG3wPA1", 'G', "set parameter one"},
      {FrameId::ParamTwoSet, "#qjUG3wPA2", 'G', "set parameter two"},
      {FrameId::DriftRead, "#qjUG5rDRV00000", 'G', "drift value query"},
      {FrameId::DriftSave, "#qjUG5rDRV10000", 'G', "drift save"},
      {FrameId::DriftModeA, "#qjUG5rDRV20000", 'G', "drift mode switch (first)"},
      {FrameId::DriftModeB, "#qjUG5rDRV30000", 'G', "drift mode switch (second)"},
      {FrameId::DriftDirSwitch, "#qjUG5rDRV40000", 'G', "drift direction switch"},
      {FrameId::DriftThreshold, "#qjUG5rDRV50000", 'G', "set the drift threshold"},
      {FrameId::DriftDirQuery, "#qjUG5rDRV60000", 'G', "drift direction query"},
      {FrameId::DriftPlusFirst, "#qjUG5wDRV00000", 'G', "drift plus step on a new press"},
      {FrameId::DriftPlusRepeat, "#qjUG5wDRV10000", 'G', "drift plus step while held"},
      {FrameId::DriftMinusFirst, "#qjUG5wDRV20000", 'G', "drift minus step on a new press"},
      {FrameId::DriftMinusRepeat, "#qjUG5wDRV30000", 'G', "drift minus step while held"},
      {FrameId::Photo, "#QJUD2wCAP01", 'D', "take a photo"},
      {FrameId::Record, "#QJUD2wREC0A", 'D', "video recording"},
      {FrameId::PictureInPicture, "#QJUD2wPIP0A", 'D', "picture-in-picture"},
      {FrameId::PseudoColour, "#QJUD2wIMG0A", 'D', "pseudo-colour"},
      {FrameId::Irc, "#QJUD2wIRC0A", 'D', "IRC"},
      {FrameId::DigitalZoomIn, "#qjUD3wDZM00A", 'D', "digital zoom in"},
      {FrameId::DigitalZoomOut, "#qjUD3wDZM00B", 'D', "digital zoom out"},
      {FrameId::MenuUp, "#QJUD2wMNU01", 'D', "camera menu up"},
      {FrameId::MenuDown, "#QJUD2wMNU02", 'D', "camera menu down"},
      {FrameId::MenuLeft, "#QJUD2wMNU03", 'D', "camera menu left"},
      {FrameId::MenuRight, "#QJUD2wMNU04", 'D', "camera menu right"},
      {FrameId::MenuConfirm, "#QJUD2wMNU05", 'D', "camera menu confirm"},
      {FrameId::MenuOpen, "#QJUD2wMNU06", 'D', "open the camera menu"},
      {FrameId::ZoomIn, "#QJUM2wZMC02", 'M', "zoom in while held"},
      {FrameId::ZoomOut, "#QJUM2wZMC01", 'M', "zoom out while held"},
      {FrameId::ZoomStop, "#QJUM2wZMC00", 'M', "end of zooming"},
      {FrameId::FocusPlus, "#QJUM2wFCC01", 'M', "focus plus while held"},
      {FrameId::FocusMinus, "#QJUM2wFCC02", 'M', "focus minus while held"},
      {FrameId::FocusStop, "#QJUM2wFCC00", 'M', "end of focusing"},
  };
  return table;
}

// Searches by id, not by position, so rows need not follow the order of the enum.
const FrameEntry& Entry(FrameId id) {
  for (const FrameEntry& e : Catalogue())
    if (e.id == id) return e;
  // A frame id without its row is a fault of this table, never a reason to send
  // another frame.
  std::fprintf(stderr, "zelk: frame id %d has no catalogue row\n", static_cast<int>(id));
  // Unlike an assert, this also stops a release build.
  std::abort();
}

std::string FrameText(FrameId id) { return Entry(id).text; }

namespace {
// Tells IdentifyFrame which rows may match by prefix. An id left to the default is recognised by
// its exact text alone, so a new frame that carries a value needs a case here.
bool CarriesValue(FrameId id) {
  switch (id) {
    case FrameId::TiltSpeed: case FrameId::PanSpeed: case FrameId::DriftThreshold:
    case FrameId::VersionSet: case FrameId::ParamOneSet: case FrameId::ParamTwoSet:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Exact texts are tried over the whole table before any prefix. Otherwise "#QJUG2wGSY00" would
// match the PanSpeed prefix "#QJUG2wGSY", whose row comes first, and a pan stop would be reported
// as a pan at a speed.
const FrameEntry* IdentifyFrame(std::string_view text) {
  for (const FrameEntry& e : Catalogue())
    if (text == e.text) return &e;
  for (const FrameEntry& e : Catalogue()) {
    if (!CarriesValue(e.id)) continue;
    std::string_view t = e.text;
    // The row holds a complete frame with 0000 as its threshold. Cutting it to "#qjUG5rDRV5" lets
    // "#qjUG5rDRV5012C", threshold 300, match too.
    if (e.id == FrameId::DriftThreshold) t = t.substr(0, kThresholdDigitsAt);
    // Compares around index 5: "#qjUG4wVERV1.2" matches the row "#qjUG3wVER" on "#qjUG" and
    // "wVER". The size test must come first, because substr throws when its start lies beyond the
    // end of the text.
    if (e.id == FrameId::VersionSet || e.id == FrameId::ParamOneSet || e.id == FrameId::ParamTwoSet) {
      // the count digit varies with the text
      if (text.size() >= kPrefixLength && text.substr(0, kCountAt) == t.substr(0, kCountAt) &&
          text.substr(kAccessAt, kPrefixLength - kAccessAt) == t.substr(kAccessAt, kPrefixLength - kAccessAt))
        return &e;
      continue;
    }
    // A text shorter than the prefix gives a shorter view here, which compares unequal.
    if (text.substr(0, t.size()) == t) return &e;
  }
  return nullptr;
}

}  // namespace zelk
