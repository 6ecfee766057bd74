/*
 * Checks how a stick's deflection becomes a signed speed byte, when that byte is sent, and how the
 * text of the settings file becomes the controller mapping. StickAxis is given the time with each
 * call, so pacing is tested with made-up milliseconds and no waiting. A change that comes too soon
 * is held back, and the caller collects it through DueAt and Due. The mapping tests parse text,
 * turn the values into settings and compare them with the defaults, which a refused line must
 * leave alone. The last tests compare whole texts before and after an edit.
 */
#include "GamepadMap.h"
#include "SettingsText.h"
#include "StickAxis.h"
#include "Texts.h"

#include <gtest/gtest.h>
#include <random>
#include <set>

namespace {

struct SpeedCase {
  const char* name;
  double deflection;
  int speed;
};

class StickSpeeds : public testing::TestWithParam<SpeedCase> {};

TEST_P(StickSpeeds, AreProportionalOutsideTheDeadZone) {
  // The empty braces are the default settings, which give a full speed of 50 and a dead zone of
  // 0.15.
  EXPECT_EQ(StickAxis::SpeedFor(GetParam().deflection, {}), GetParam().speed);
}

// Speed grows from the edge of the dead zone, not from the centre: for 0.575 it is (0.575 - 0.15)
// / (1 - 0.15) = 0.5 of 50, so 25. The edge itself, 0.15, still gives 0. A deflection beyond the
// end is held to full speed, and one that is not a number gives the stop.
INSTANTIATE_TEST_SUITE_P(Stick, StickSpeeds,
                         testing::Values(SpeedCase{"centre", 0.0, 0}, SpeedCase{"inside_the_dead_zone", 0.15, 0},
                                         SpeedCase{"inside_the_dead_zone_left", -0.1, 0},
                                         SpeedCase{"full_right", 1.0, 50}, SpeedCase{"full_left", -1.0, -50},
                                         SpeedCase{"half_way_beyond_the_dead_zone", 0.575, 25},
                                         SpeedCase{"past_the_end", 3.0, 50}, SpeedCase{"not_a_number", NAN, 0}),
                         [](const testing::TestParamInfo<SpeedCase>& i) { return std::string(i.param.name); });

TEST(Stick, FullSpeedIsTheChosenSpeedInAByte) {
  StickAxis::Settings s;
  s.fullSpeed = 300;  // a typed speed beyond a signed byte
  // Held to 127, the largest value of a signed byte; 300 would not fit.
  EXPECT_EQ(StickAxis::SpeedFor(1.0, s), 127);
  s.fullSpeed = 10;
  EXPECT_EQ(StickAxis::SpeedFor(-1.0, s), -10);
}

TEST(Stick, OnlyChangesOfTheByteAreSent) {
  StickAxis axis;
  // The first change goes out at once, since there is no earlier frame to keep a distance from.
  EXPECT_EQ(axis.Move(1.0, 0), 50);
  // Here 0.999 works out at about 49.94 and is rounded to 50. A full second has passed, so it is
  // the equal byte and not the pacing that holds it back.
  EXPECT_EQ(axis.Move(0.999, 1000), std::nullopt);  // the same byte
  EXPECT_EQ(axis.Move(0.05, 2000), 0);                // back in the dead zone: the stop
  EXPECT_EQ(axis.Move(0.1, 3000), std::nullopt);      // the dead zone sends nothing
}

TEST(Stick, AFastStickIsPacedAndItsLastChangeAlwaysGoesOut) {
  StickAxis axis;
  // A fixed seed, so that a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> deflection(-1.0, 1.0);
  int frames = 0;
  std::int64_t now = 0;
  std::optional<std::int64_t> last;
  for (int i = 0; i < 10000; ++i) {  // 10,000 moves in one second
    // Whole-number division puts ten moves into each millisecond, from 0 to 999.
    now = i / 10;
    if (auto sent = axis.Move(deflection(random), now)) {
      ++frames;
      if (last) {
        EXPECT_GE(now - *last, StickAxis::MinIntervalMs({}));
      }
      last = now;
    }
  }
  // At least 50 ms between frames allows 20 in the second, and the one more covers a frame at the
  // very start.
  EXPECT_LE(frames, 20 + 1);
  // The stick comes back to the centre: the stop goes out when its time has come.
  EXPECT_EQ(axis.Move(0.0, now), std::nullopt);
  // Stops the test if nothing is waiting, because the lines below read the time out of the
  // optional.
  ASSERT_TRUE(axis.DueAt());
  // One millisecond early the change is still held; at the exact time it goes out, and afterwards
  // nothing is left waiting.
  EXPECT_EQ(axis.Due(*axis.DueAt() - 1), std::nullopt);
  EXPECT_EQ(axis.Due(*axis.DueAt()), 0);
  EXPECT_EQ(axis.Sent(), 0);
  EXPECT_FALSE(axis.DueAt());
}

TEST(Stick, ASlowLineSpacesTheFramesFurther) {
  StickAxis::Settings s;
  EXPECT_EQ(StickAxis::MinIntervalMs(s), 50);  // 20 a second at 115200
  // Two frames make 2 * 14 * 10 = 280 bits, about 29 ms at this rate. That is below the 50 ms
  // minimum, so the minimum stands.
  s.baud = 9600;
  EXPECT_EQ(StickAxis::MinIntervalMs(s), 50);
  s.baud = 300;
  // 280 bits at 300 a second take 933.3 ms, rounded up so that the line is never given more than
  // it can carry.
  EXPECT_EQ(StickAxis::MinIntervalMs(s), 934);  // two 14-byte frames of 10 bits at 300
}

// The [gamepad] section: what each line does to the mapping, and the lines refused.
using Kind = GamepadInput::Kind;
using Reason = const StateText*;
using settings::WithSection;
using settings::WithSetting;

// The [gamepad] rows read as the panel reads them; problems of other sections are
// theirs.
struct Parsed : GamepadSettings {
  std::vector<settings::Problem> problems;
};

Parsed ParseGamepadSettings(const std::string& text) {
  const settings::Values v = settings::Parse(text, GamepadKeys());
  Parsed p;
  // Assigns just the inherited part; the list of problems is filled separately below.
  static_cast<GamepadSettings&>(p) = GamepadSettingsFrom(v);
  for (const settings::Problem& problem : v.Problems())
    if (problem.section == "[gamepad]") p.problems.push_back(problem);
  return p;
}

// Reasons are compared by their English text, so a copy of a text matches too, not just the same
// object.
bool Same(const StateText& a, Reason b) { return std::string(a.english) == b->english; }

TEST(GamepadSettings, EntriesReplaceTheDefaultsOfTheirKind) {
  // The key "Pan" is found in spite of its capital, and the entries under the two other sections
  // must have no effect.
  const Parsed s = ParseGamepadSettings(
      "[AccessCode]\npan = axis9\n\n[gamepad]\n# comment\nPan = -rightx\nzoom-in = button2, hat0left\n"
      "photo = none\ndead-zone = 25\nenabled = off\n[other]\ntilt = none\n");
  EXPECT_TRUE(s.problems.empty());
  EXPECT_FALSE(s.enabled);
  // The file gives the dead zone in percent, the settings hold it as a fraction: 25 becomes 0.25.
  EXPECT_DOUBLE_EQ(s.deadZone, 0.25);
  // A controller entry keeps the joystick default, and the other way round.
  EXPECT_EQ(s.map.Of(GamepadAction::Pan), (std::vector<GamepadInput>{{Kind::JoystickAxis, 0}, {Kind::ControllerAxis, 2, -1}}));
  // Both inputs named in the text belong to the joystick, so they take the place of its defaults
  // while the two controller axes stay. "hat0left" reads as hat 0 with direction 8.
  EXPECT_EQ(s.map.Of(GamepadAction::ZoomIn),
            (std::vector<GamepadInput>{{Kind::ControllerAxis, 5}, {Kind::ControllerAxis, 3, -1},
                                       {Kind::JoystickButton, 2}, {Kind::JoystickHat, 0, 8}}));
  // "none" clears the action for both kinds of device, not for one of them.
  EXPECT_TRUE(s.map.Of(GamepadAction::Photo).empty());
  // Outside the section nothing counts.
  EXPECT_EQ(s.map.Of(GamepadAction::Tilt), DefaultGamepadMap().Of(GamepadAction::Tilt));
}

// Values read without the [gamepad] rows (a window given no settings) leave the
// defaults: steering on, a 15 % dead zone, the default map.
TEST(GamepadSettings, NothingReadIsTheDefaults) {
  const GamepadSettings s = GamepadSettingsFrom(settings::Values{});
  EXPECT_TRUE(s.enabled);
  EXPECT_DOUBLE_EQ(s.deadZone, 0.15);
  EXPECT_EQ(s.map.inputs, DefaultGamepadMap().inputs);
}

// The names are a table indexed by the action: each is there, and none twice.
TEST(GamepadSettings, EveryActionHasOneName) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < kGamepadActions; ++i) {
    const char* name = GamepadActionName(static_cast<GamepadAction>(i));
    // Checked first and fatally, since making a string from a null pointer is undefined.
    ASSERT_NE(name, nullptr) << i;
    EXPECT_NE(std::string(name), "") << i;
    // insert reports false in second if the name was there already, which shows a name used twice.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

// Takes each input of the default map, writes its name and reads it back as an entry for the menu,
// so the writing and reading of names cannot drift apart.
TEST(GamepadSettings, EveryInputNameReadsBack) {
  for (const auto& inputs : DefaultGamepadMap().inputs)
    for (const GamepadInput& in : inputs) {
      const Parsed s = ParseGamepadSettings("[gamepad]\nmenu = " + GamepadInputName(in) + "\n");
      ASSERT_TRUE(s.problems.empty()) << GamepadInputName(in);
      // Looked for among the inputs rather than compared with the whole list, because defaults of
      // the other kind of device stay beside it.
      EXPECT_TRUE(std::find(s.map.Of(GamepadAction::Menu).begin(), s.map.Of(GamepadAction::Menu).end(), in) !=
                  s.map.Of(GamepadAction::Menu).end())
          << GamepadInputName(in);
    }
}

// One faulty line, with the reason and the piece of text that the report must name.
struct BadLine {
  const char* name;
  const char* line;
  Reason reason;
  const char* detail;
};

class GamepadBadLines : public testing::TestWithParam<BadLine> {};

TEST_P(GamepadBadLines, AreNamedByLineAndLeaveTheDefault) {
  // The blank line behind the header is counted as well, so the faulty line is number 3.
  const Parsed s = ParseGamepadSettings(std::string("[gamepad]\n\n") + GetParam().line + "\n");
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_EQ(s.problems[0].line, 3);
  EXPECT_TRUE(Same(s.problems[0].reason, GetParam().reason));
  EXPECT_EQ(s.problems[0].detail, GetParam().detail);
  // The refused line must leave all of the settings at their defaults, not just the one it names.
  EXPECT_TRUE(s.enabled);
  EXPECT_DOUBLE_EQ(s.deadZone, 0.15);
  EXPECT_EQ(s.map.inputs, DefaultGamepadMap().inputs);
}

// The detail is the part at fault where one can be singled out: "photo = a, z" names just "z", and
// the valid "a" beside it must not change the map. Without an equals sign there is no key or value
// to tell apart, so the whole line is given.
INSTANTIATE_TEST_SUITE_P(
    Gamepad, GamepadBadLines,
    testing::Values(BadLine{"no_equals", "pan rightx", &texts::kSettingsNoEquals, "pan rightx"},
                    BadLine{"unknown_setting", "speed = 3", &texts::kSettingsUnknownSetting, "speed"},
                    BadLine{"unknown_input", "photo = a, z", &texts::kGamepadUnknownInput, "z"},
                    BadLine{"signed_button", "photo = -a", &texts::kGamepadUnknownInput, "-a"},
                    BadLine{"hat_without_direction", "menu-up = hat0", &texts::kGamepadUnknownInput, "hat0"},
                    BadLine{"button_for_pan", "pan = dpleft", &texts::kGamepadNeedsAnAxis, "dpleft"},
                    BadLine{"dead_zone_too_large", "dead-zone = 95", &texts::kGamepadBadDeadZone, "95"},
                    BadLine{"dead_zone_not_a_number", "dead-zone = 15%", &texts::kGamepadBadDeadZone, "15%"},
                    BadLine{"switch", "enabled = maybe", &texts::kGamepadBadSwitch, "maybe"}),
    [](const testing::TestParamInfo<BadLine>& i) { return std::string(i.param.name); });

TEST(GamepadSettings, ARepeatedLineIsRefusedAndTheFirstStands) {
  const Parsed s = ParseGamepadSettings("[gamepad]\nenabled = off\nenabled = on\n");
  ASSERT_EQ(s.problems.size(), 1u);
  EXPECT_EQ(s.problems[0].line, 3);
  EXPECT_TRUE(Same(s.problems[0].reason, &texts::kSettingsRepeated));
  // If the later line had won, this would be true.
  EXPECT_FALSE(s.enabled);
}

// Writing one setting or one section keeps every other line of the file.
struct Edit {
  const char* name;
  const char* before;
  const char* after;
};

class SettingEdits : public testing::TestWithParam<Edit> {};

TEST_P(SettingEdits, KeepTheRestOfTheFile) {
  // The edit is the same for all rows; they differ in what the file held before.
  EXPECT_EQ(WithSetting(GetParam().before, "[gamepad]", "enabled", "off"), GetParam().after);
}

// A line replaced in place is written anew, so its spelling and the remark behind it go:
// "Enabled=on # here" becomes "enabled = off". A new key goes right behind the last entry, ahead
// of the blank line and the comment that lead to the next section. A section that is not there yet
// is added at the end after a blank line, and the same key elsewhere does not count as a match.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingEdits,
    testing::Values(Edit{"empty_file", "", "[gamepad]\nenabled = off\n"},
                    Edit{"other_section_only", "[AccessCode]\nstored=$h\n", "[AccessCode]\nstored=$h\n\n[gamepad]\nenabled = off\n"},
                    Edit{"replaced_in_place", "[gamepad]\npan = rightx\nEnabled=on # here\ntilt = righty\n",
                         "[gamepad]\npan = rightx\nenabled = off\ntilt = righty\n"},
                    Edit{"added_after_the_last_entry", "[gamepad]\npan = rightx\n\n# about the access code\n[AccessCode]\nstored=$h\n",
                         "[gamepad]\npan = rightx\nenabled = off\n\n# about the access code\n[AccessCode]\nstored=$h\n"},
                    Edit{"same_key_in_another_section", "[x]\nenabled = on\n", "[x]\nenabled = on\n\n[gamepad]\nenabled = off\n"}),
    [](const testing::TestParamInfo<Edit>& i) { return std::string(i.param.name); });

TEST(Settings, ASectionIsReplacedWhole) {
  // Everything between the header and the blank line goes, including the line that is no entry and
  // the note, and the new entries stand in the order given.
  EXPECT_EQ(WithSection("# top\n[AccessCode]\nstored = old\nbroken line\n; note\nupper = old\n\n[gamepad]\npan = rightx\n",
                        "[AccessCode]", {{"stored", "a"}, {"lower", "b"}, {"upper", "c"}}),
            "# top\n[AccessCode]\nstored = a\nlower = b\nupper = c\n\n[gamepad]\npan = rightx\n");
  // The text has no line end at its close, so one is added first; otherwise the new header would
  // be joined to the last entry.
  EXPECT_EQ(WithSection("[gamepad]\npan = rightx", "[AccessCode]", {{"stored", "a"}}),
            "[gamepad]\npan = rightx\n\n[AccessCode]\nstored = a\n");
}

}  // namespace
