/*
 * Declares the [aim] keys with their checks and defaults, turns the values read into a
 * calibration, and writes a calibration back as edits to the file's text. Reading starts from the
 * default table and overlays it key by key, so a partial section still gives a complete table.
 * Reading and saving build the per-direction key names with the same KeyOf call, and those names
 * have to match the ones listed in AimKeys.
 */
#include "AimSettings.h"

#include "SettingsFile.h"
#include "SettingsText.h"
#include "Texts.h"

#include <cstdio>

namespace {

// Parses into a throwaway Direction, as only success matters here; null means the row is good. The
// fault text is set to the value in either case, so the result has to be read from the pointer.
const StateText* Rates(const std::string& value, std::string& fault) {
  fault = value;
  aim::Direction d;
  return aim::ReadRates(value, d) ? nullptr : &texts::kBadAimRates;
}

const std::string kSection = "[aim]";

// Four significant digits: 61.237 is written as 61.24, so a saved value can read back slightly
// rounded.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

}  // namespace

const std::vector<settings::Key>& AimKeys() {
  static const std::vector<settings::Key> keys{
      {"[aim]", "pan-right", settings::Kind::Custom, 0, 0, "", texts::kBadAimRates, &Rates},
      {"[aim]", "pan-left", settings::Kind::Custom, 0, 0, "", texts::kBadAimRates, &Rates},
      {"[aim]", "tilt-down", settings::Kind::Custom, 0, 0, "", texts::kBadAimRates, &Rates},
      {"[aim]", "tilt-up", settings::Kind::Custom, 0, 0, "", texts::kBadAimRates, &Rates},
      {"[aim]", "pan-right-lost", settings::Kind::Number, -200, 300, "0", texts::kBadAimLost},
      {"[aim]", "pan-left-lost", settings::Kind::Number, -200, 300, "0", texts::kBadAimLost},
      {"[aim]", "tilt-down-lost", settings::Kind::Number, -200, 300, "0", texts::kBadAimLost},
      {"[aim]", "tilt-up-lost", settings::Kind::Number, -200, 300, "0", texts::kBadAimLost},
      {"[aim]", "pan-backlash", settings::Kind::Number, 0, 2, "0", texts::kBadAimBacklash},
      {"[aim]", "tilt-backlash", settings::Kind::Number, 0, 2, "0", texts::kBadAimBacklash},
      {"[aim]", "fov1", settings::Kind::Number, 1, 170, "60", texts::kBadAimFov},
      {"[aim]", "fov2", settings::Kind::Number, 1, 170, "60", texts::kBadAimFov},
      {"[aim]", "lost-search", settings::Kind::Number, 1, 30, "5", texts::kBadAimLostSearch},
  };
  return keys;
}

// Only what the file sets: a table of values that were never read keeps the defaults.
aim::Calibration AimTableFrom(const settings::Values& values) {
  aim::Calibration c = aim::Calibration::Defaults();
  const auto number = [&values](const std::string& key, double& into) {
    if (values.IsSet(kSection, key)) into = values.Number(kSection, key);
  };
  for (aim::Axis axis : {aim::Axis::Pan, aim::Axis::Tilt}) {
    for (aim::Sense sense : {aim::Sense::Positive, aim::Sense::Negative}) {
      const std::string key = aim::KeyOf(axis, sense);
      // One readable row is enough to mark the whole table calibrated, and Aiming then searches
      // within 0.25 of the planned move instead of 0.5.
      if (values.IsSet(kSection, key) && aim::ReadRates(values.Text(kSection, key), c.Of(axis, sense))) c.calibrated = true;
      number(key + "-lost", c.Of(axis, sense).lostMs);
    }
    number(axis == aim::Axis::Pan ? "pan-backlash" : "tilt-backlash", c.backlash[int(axis)]);
  }
  number("fov1", c.fov[0]);
  number("fov2", c.fov[1]);
  number("lost-search", c.lostSearchS);
  return c;
}

std::string SaveAimTable(const std::string& path, const aim::Calibration& table) {
  return settings::Update(path, [&table](const std::string& bytes) {
    // Each WithSetting takes the text the last one returned, so the edits add up in one copy.
    std::string out = bytes;
    // The defaults are a guess: written down, they would read back as a calibration.
    for (aim::Axis axis : {aim::Axis::Pan, aim::Axis::Tilt}) {
      // Leaves out rates, lost times and backlash together; the fields of view below are still
      // written.
      if (!table.calibrated) break;
      for (aim::Sense sense : {aim::Sense::Positive, aim::Sense::Negative}) {
        const std::string key = aim::KeyOf(axis, sense);
        out = settings::WithSetting(out, kSection, key, aim::RatesText(table.Of(axis, sense)));
        out = settings::WithSetting(out, kSection, key + "-lost", Number(table.Of(axis, sense).lostMs));
      }
      out = settings::WithSetting(out, kSection, axis == aim::Axis::Pan ? "pan-backlash" : "tilt-backlash", Number(table.backlash[int(axis)]));
    }
    // The lost-search time is read with the table but not written back here.
    out = settings::WithSetting(out, kSection, "fov1", Number(table.fov[0]));
    out = settings::WithSetting(out, kSection, "fov2", Number(table.fov[1]));
    return settings::EditResult{out, {}};
  });
}
