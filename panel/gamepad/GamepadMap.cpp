/*
 * Translates between the text of the [gamepad] section and the inputs bound to each action. The
 * same parser, ReadInputs, serves the checks in the settings table and the building of the final
 * map, so both accept the same words. GamepadSettingsFrom starts from the default map and lays the
 * entries that are set over it, kind by kind. The name tables are indexed by SDL's numbers and by
 * the action enum, so the order of their rows carries meaning.
 */
#include "GamepadMap.h"

#include "SettingsText.h"
#include "Texts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

using Kind = GamepadInput::Kind;

// SDL's own names and numbers (SDL_GameControllerAxis, SDL_GameControllerButton).
const char* const kControllerAxes[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
// The position in the table is the number kept in GamepadInput::index: "dpup" is 11, which is what
// the default map gives MenuUp. The loops in ParseInput repeat the lengths of both tables, 6 and
// 15.
const char* const kControllerButtons[] = {"a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick",
                                          "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft", "dpright"};
struct HatBit {
  const char* name;
  int bit;  // SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT
};
const HatBit kHatBits[] = {{"up", 1}, {"right", 2}, {"down", 4}, {"left", 8}};

struct ActionName {
  GamepadAction action;
  const char* name;
};
// In the order of GamepadAction: a missing or misplaced row fails to compile.
constexpr std::array<ActionName, kGamepadActions> kActionNames{{
    {GamepadAction::Pan, "pan"},
    {GamepadAction::Tilt, "tilt"},
    {GamepadAction::ZoomIn, "zoom-in"},
    {GamepadAction::ZoomOut, "zoom-out"},
    {GamepadAction::FocusPlus, "focus-plus"},
    {GamepadAction::FocusMinus, "focus-minus"},
    {GamepadAction::Photo, "photo"},
    {GamepadAction::Record, "record"},
    {GamepadAction::Centre, "centre"},
    {GamepadAction::Menu, "menu"},
    {GamepadAction::MenuUp, "menu-up"},
    {GamepadAction::MenuDown, "menu-down"},
    {GamepadAction::MenuLeft, "menu-left"},
    {GamepadAction::MenuRight, "menu-right"},
    {GamepadAction::MenuOk, "menu-ok"},
}};
// Evaluated by the static_assert below. A row left out leaves a zeroed one at the end of the
// array, whose action is 0 and whose name is null, so the check fails there too.
constexpr bool InEnumOrder() {
  for (std::size_t i = 0; i < kActionNames.size(); ++i)
    if (static_cast<std::size_t>(kActionNames[i].action) != i || !kActionNames[i].name) return false;
  return true;
}
static_assert(InEnumOrder(), "one name per gamepad action, in the enum's order");

constexpr const char* kSection = "[gamepad]";

// "axis3", "button12", "hat0up": the number after the prefix, or -1.
int NumberAfter(const std::string& s, const std::string& prefix, std::string* rest = nullptr) {
  // Searching backwards from position 0 can match only at the start, so this asks whether s begins
  // with the prefix.
  if (s.rfind(prefix, 0) != 0) return -1;
  std::size_t i = prefix.size(), j = i;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  // One to three digits: "axis" and "button1000" give -1, and atoi below cannot overflow.
  if (j == i || j - i > 3) return -1;
  // With rest, the tail is the caller's to judge: "hat0up" gives 0 and "up". Without it, the
  // number must end the word, so "axis3x" gives -1.
  if (rest) *rest = s.substr(j);
  else if (j != s.size()) return -1;
  return std::atoi(s.substr(i, j - i).c_str());
}

// Fills out and returns true when the word names an input; otherwise out is left as it was.
// "-righty" becomes controller axis 3 with sign -1, and "hat0down" becomes hat 0 with the bit 4 in
// sign. The word is expected in lower case and trimmed, as ReadInputs passes it.
bool ParseInput(std::string word, GamepadInput& out) {
  int sign = 1;
  const bool hadSign = !word.empty() && (word[0] == '+' || word[0] == '-');
  if (hadSign) {
    sign = word[0] == '-' ? -1 : 1;
    word.erase(0, 1);
  }
  for (int i = 0; i < 6; ++i)
    if (word == kControllerAxes[i]) return out = {Kind::ControllerAxis, i, sign}, true;
  // The length of the digits is limited, but the number is not compared with what a device has:
  // that is not known here.
  if (int n = NumberAfter(word, "axis"); n >= 0) return out = {Kind::JoystickAxis, n, sign}, true;
  if (hadSign) return false;  // only an axis has halves
  for (int i = 0; i < 15; ++i)
    if (word == kControllerButtons[i]) return out = {Kind::ControllerButton, i, 1}, true;
  if (int n = NumberAfter(word, "button"); n >= 0) return out = {Kind::JoystickButton, n, 1}, true;
  std::string rest;
  if (int n = NumberAfter(word, "hat", &rest); n >= 0)
    for (const HatBit& h : kHatBits)
      if (rest == h.name) return out = {Kind::JoystickHat, n, h.bit}, true;
  return false;
}

// These two take a deflection with a direction, so ReadInputs accepts nothing but axes for them.
bool IsProportional(GamepadAction a) { return a == GamepadAction::Pan || a == GamepadAction::Tilt; }

}  // namespace

bool IsControllerInput(const GamepadInput& in) { return in.kind == Kind::ControllerAxis || in.kind == Kind::ControllerButton; }
bool IsAxis(const GamepadInput& in) { return in.kind == Kind::ControllerAxis || in.kind == Kind::JoystickAxis; }

// Built on the first call and shared from then on; GamepadSettings takes a copy, so its changes do
// not reach the defaults.
const GamepadMap& DefaultGamepadMap() {
  static const GamepadMap map = [] {
    GamepadMap m;
    auto set = [&m](GamepadAction a, std::vector<GamepadInput> in) { m.inputs[static_cast<std::size_t>(a)] = std::move(in); };
    using A = GamepadAction;
    // Controllers: the left stick steers, the right stick and the triggers zoom, the
    // shoulders focus, the face buttons shoot, the d-pad walks the camera's menu.
    // Joysticks: the stick steers, the first buttons shoot, the hat walks the menu.
    set(A::Pan, {{Kind::ControllerAxis, 0}, {Kind::JoystickAxis, 0}});
    set(A::Tilt, {{Kind::ControllerAxis, 1}, {Kind::JoystickAxis, 1}});
    set(A::ZoomIn, {{Kind::ControllerAxis, 5}, {Kind::ControllerAxis, 3, -1}, {Kind::JoystickButton, 4}});
    set(A::ZoomOut, {{Kind::ControllerAxis, 4}, {Kind::ControllerAxis, 3, 1}, {Kind::JoystickButton, 5}});
    set(A::FocusPlus, {{Kind::ControllerButton, 10}, {Kind::JoystickButton, 6}});
    set(A::FocusMinus, {{Kind::ControllerButton, 9}, {Kind::JoystickButton, 7}});
    set(A::Photo, {{Kind::ControllerButton, 0}, {Kind::JoystickButton, 0}});
    set(A::Record, {{Kind::ControllerButton, 1}, {Kind::JoystickButton, 1}});
    set(A::Centre, {{Kind::ControllerButton, 3}, {Kind::JoystickButton, 2}});
    set(A::Menu, {{Kind::ControllerButton, 6}, {Kind::JoystickButton, 3}});
    set(A::MenuUp, {{Kind::ControllerButton, 11}, {Kind::JoystickHat, 0, 1}});
    set(A::MenuDown, {{Kind::ControllerButton, 12}, {Kind::JoystickHat, 0, 4}});
    set(A::MenuLeft, {{Kind::ControllerButton, 13}, {Kind::JoystickHat, 0, 8}});
    set(A::MenuRight, {{Kind::ControllerButton, 14}, {Kind::JoystickHat, 0, 2}});
    set(A::MenuOk, {{Kind::ControllerButton, 2}, {Kind::JoystickButton, 8}});
    return m;
  }();
  return map;
}

namespace {

// The inputs of an entry, or why they cannot be used (fault: the word at fault).
const StateText* ReadInputs(GamepadAction action, const std::string& text, std::vector<GamepadInput>& inputs,
                            std::string& fault) {
  // Lowered first, so that "RightTrigger" and "None" are understood as well.
  const std::string value = settings::Lower(text);
  inputs.clear();
  // Only as the whole value: in "none, a" the word is looked up as an input and refused.
  if (value == "none") return nullptr;
  std::istringstream words(value);
  std::string word;
  // An empty value yields no words and so ends like "none". An empty word between two commas is
  // refused, while a comma at the very end adds no word.
  while (std::getline(words, word, ',')) {
    word = settings::Trimmed(word);
    GamepadInput in{};
    // Set before the checks, so that it names the word at fault when one of them returns. It means
    // nothing after a success.
    fault = word;
    if (!ParseInput(word, in)) return &texts::kGamepadUnknownInput;
    if (IsProportional(action) && !IsAxis(in)) return &texts::kGamepadNeedsAnAxis;
    inputs.push_back(in);
  }
  return nullptr;
}

// The action is a template argument, so each check keeps the same two parameters and still knows
// whether its action needs an axis.
template <GamepadAction A>
const StateText* CheckInputs(const std::string& value, std::string& fault) {
  std::vector<GamepadInput> inputs;
  return ReadInputs(A, value, inputs, fault);
}

// Expands to one row per action. The same index picks the name and the action of the check, which
// holds because kActionNames follows the enum.
template <std::size_t... I>
std::vector<settings::Key> ActionKeys(std::index_sequence<I...>) {
  return {{kSection, kActionNames[I].name, settings::Kind::Custom, 0, 0, "", texts::kGamepadUnknownInput,
           &CheckInputs<static_cast<GamepadAction>(I)>}...};
}

}  // namespace

const std::vector<settings::Key>& GamepadKeys() {
  static const std::vector<settings::Key> keys = [] {
    std::vector<settings::Key> k = ActionKeys(std::make_index_sequence<kGamepadActions>());
    k.push_back({kSection, "dead-zone", settings::Kind::Number, 0, 90, "15", texts::kGamepadBadDeadZone});
    k.push_back({kSection, "enabled", settings::Kind::Switch, 0, 0, "on", texts::kGamepadBadSwitch});
    return k;
  }();
  return keys;
}

GamepadSettings GamepadSettingsFrom(const settings::Values& values) {
  GamepadSettings s;  // what is not set keeps the defaults
  if (values.IsSet(kSection, "enabled")) s.enabled = values.Switch(kSection, "enabled");
  // The file has percent, the steering a fraction: 15 becomes 0.15.
  if (values.IsSet(kSection, "dead-zone")) s.deadZone = values.Number(kSection, "dead-zone") / 100.0;
  for (const ActionName& a : kActionNames) {
    if (!values.IsSet(kSection, a.name)) continue;
    std::vector<GamepadInput> inputs;
    std::string fault;
    // A non-null result is a refusal, so the action keeps its defaults, even when earlier words of
    // the entry were good.
    if (ReadInputs(a.action, values.Text(kSection, a.name), inputs, fault)) continue;  // refused by the reader
    auto& slot = s.map.inputs[static_cast<std::size_t>(a.action)];
    // Which kinds the entry names decides which defaults go. "photo = x" drops controller button
    // 0, keeps joystick button 0 and adds controller button 2.
    const bool controller = std::any_of(inputs.begin(), inputs.end(), IsControllerInput);
    const bool joystick = std::any_of(inputs.begin(), inputs.end(), [](const GamepadInput& in) { return !IsControllerInput(in); });
    // With "none" both flags are false and the erase below would remove nothing, so the slot is
    // cleared here.
    if (inputs.empty()) slot.clear();
    slot.erase(std::remove_if(slot.begin(), slot.end(),
                              [&](const GamepadInput& in) { return IsControllerInput(in) ? controller : joystick; }),
               slot.end());
    slot.insert(slot.end(), inputs.begin(), inputs.end());
  }
  return s;
}

// The action must be a real one: Count would index past the end of the table.
const char* GamepadActionName(GamepadAction a) { return kActionNames[static_cast<std::size_t>(a)].name; }

// The reverse of ParseInput. A positive sign is not written, so "+rightx" comes back as "rightx".
std::string GamepadInputName(const GamepadInput& in) {
  const std::string sign = in.sign < 0 ? "-" : "";
  switch (in.kind) {
    case Kind::ControllerAxis: return sign + kControllerAxes[in.index];
    case Kind::ControllerButton: return kControllerButtons[in.index];
    case Kind::JoystickAxis: return sign + "axis" + std::to_string(in.index);
    case Kind::JoystickButton: return "button" + std::to_string(in.index);
    // For a hat, sign holds the direction bit: hat 0 with 4 gives "hat0down". A value that is not
    // one of the four bits leaves the switch and gives "?".
    case Kind::JoystickHat:
      for (const HatBit& h : kHatBits)
        if (h.bit == in.sign) return "hat" + std::to_string(in.index) + h.name;
  }
  return "?";
}
