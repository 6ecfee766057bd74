// The gamepad as the window sees it: the controller layer driving the stick's steering,
// started with the [gamepad] settings, its context-menu entry, and the on/off switch
// remembered in zelk.conf.
#pragma once

#include "Arbiter.h"
#include "Gamepad.h"
#include "GamepadSteering.h"
#include "Settings.h"

#include <QObject>
#include <QString>

class QMenu;

class GamepadControl : public QObject {
 public:
  // Drives `steering` (the session's, through the line); what it moves ends with it.
  GamepadControl(GamepadSteering& steering, QObject* parent);
  ~GamepadControl() override;

  // Starts the controller layer (loadNow: SDL at once, for tests' virtual joysticks).
  void Start(const settings::Values& values, bool loadNow);
  // The entry "Gamepad control: <device>", checkable, greyed when SDL is not usable.
  void AddMenuEntry(QMenu& menu, bool english, std::function<void(bool)> toggled) const;
  // Steering on or off, remembered in the settings file: empty, or why it could not be.
  std::string SetEnabled(bool on, const std::string& settingsPath);

  Gamepad* Layer() const { return m_gamepad; }
  GamepadSteering& Steering() { return m_steering; }

 private:
  GamepadSteering& m_steering;
  Gamepad* m_gamepad = nullptr;
};
