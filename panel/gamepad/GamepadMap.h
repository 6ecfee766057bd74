// What each stick, trigger and button of a game controller or joystick does, and the
// [gamepad] section of zelk.conf that changes it. Plain C++: the SDL layer and the
// settings test share it.
#pragma once

#include "Settings.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

enum class GamepadAction {
  Pan, Tilt,                                   // proportional axes
  ZoomIn, ZoomOut, FocusPlus, FocusMinus,      // held: a start frame, a stop on release
  Photo, Record, Centre,                       // pressed: one frame
  Menu, MenuUp, MenuDown, MenuLeft, MenuRight, MenuOk,
  Count
};
constexpr std::size_t kGamepadActions = static_cast<std::size_t>(GamepadAction::Count);

// One input. Controller inputs use SDL's game-controller numbering (axes leftx lefty
// rightx righty lefttrigger righttrigger; buttons a b x y back guide start leftstick
// rightstick leftshoulder rightshoulder dpup dpdown dpleft dpright); joystick inputs
// the raw numbering of a device that SDL does not know as a controller.
struct GamepadInput {
  enum class Kind { ControllerAxis, ControllerButton, JoystickAxis, JoystickButton, JoystickHat };
  Kind kind;
  int index;
  // Axes: -1 inverts a proportional axis, or makes a button of the axis's negative
  // half. Hats: the SDL_HAT_* bit.
  int sign = 1;
  bool operator==(const GamepadInput& o) const { return kind == o.kind && index == o.index && sign == o.sign; }
};
bool IsControllerInput(const GamepadInput& in);
bool IsAxis(const GamepadInput& in);

struct GamepadMap {
  std::array<std::vector<GamepadInput>, kGamepadActions> inputs;
  const std::vector<GamepadInput>& Of(GamepadAction a) const { return inputs[static_cast<std::size_t>(a)]; }
};
const GamepadMap& DefaultGamepadMap();

struct GamepadSettings {
  GamepadMap map = DefaultGamepadMap();
  bool enabled = true;
  double deadZone = 0.15;
};

// The [gamepad] rows of the settings table. An entry names an action and its inputs
// ("zoom-in = righttrigger, -righty"); "enabled = on|off" and "dead-zone = 15"
// (percent) are settings of their own.
const std::vector<settings::Key>& GamepadKeys();

// The section as read: an action's entry replaces the defaults of the kinds it names
// (controller, joystick), and "none" clears both.
GamepadSettings GamepadSettingsFrom(const settings::Values& values);

const char* GamepadActionName(GamepadAction a);
std::string GamepadInputName(const GamepadInput& in);
