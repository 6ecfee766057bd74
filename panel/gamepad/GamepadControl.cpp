/*
 * Joins the controller layer to the steering: each action the layer reports goes straight to the
 * steering, which decides whether it counts. The layer exists only from Start on, so the menu
 * entry also copes with its absence. The steering is borrowed and must outlive this object.
 */
#include "GamepadControl.h"

#include "GamepadMap.h"
#include "SettingsFile.h"
#include "SettingsText.h"
#include "Texts.h"

#include <QMenu>
#include <cstdio>

GamepadControl::GamepadControl(GamepadSteering& steering, QObject* parent) : QObject(parent), m_steering(steering) {}

// No device drives the stick once the window goes.
GamepadControl::~GamepadControl() {
  // The layer goes first, so no action of its can start a motion after EndAll.
  delete m_gamepad;
  m_steering.EndAll();
}

void GamepadControl::Start(const settings::Values& values, bool loadNow) {
  // A second call changes nothing, its values included.
  if (m_gamepad) return;
  const GamepadSettings s = GamepadSettingsFrom(values);
  m_steering.SetDeadZone(s.deadZone);
  m_steering.SetEnabled(s.enabled);
  m_gamepad = new Gamepad(this);
  m_gamepad->SetMapping(s.map);
  m_gamepad->onAction = [this](GamepadAction a, double v) { m_steering.OnAction(a, v); };
  m_gamepad->onGone = [this] { m_steering.EndAll(); };
  // Also called when the device has gone; that case is left to onGone.
  m_gamepad->onDevice = [this] {
    if (m_gamepad->Connected()) m_steering.OnDeviceFound();
  };
  if (!m_gamepad->Start(loadNow)) std::fprintf(stderr, "ZELK: no gamepad control: %s\n", qPrintable(m_gamepad->Problem()));
}

void GamepadControl::AddMenuEntry(QMenu& menu, bool english, std::function<void(bool)> toggled) const {
  const bool usable = m_gamepad && !m_gamepad->Failed();
  // Qt menus take a single & as a shortcut mark, so a name like "A&B" becomes "A&&B".
  const QString device = !usable ? texts::kGamepadUnavailable.In(english)
                         : m_gamepad->Connected() ? QString(m_gamepad->DeviceName()).replace(QLatin1Char('&'), QLatin1String("&&"))
                                                  : texts::kNoGamepad.In(english);
  QAction* entry = menu.addAction(texts::kGamepadItem.In(english).arg(device));
  entry->setCheckable(true);
  // Set before the connect, so that showing the present state does not call toggled.
  entry->setChecked(m_steering.Enabled());
  entry->setEnabled(usable);
  QObject::connect(entry, &QAction::toggled, &menu, std::move(toggled));
}

std::string GamepadControl::SetEnabled(bool on, const std::string& settingsPath) {
  // Takes effect before the file is written: a failed write still leaves the switch as chosen for
  // this run.
  m_steering.SetEnabled(on);
  return settings::Update(settingsPath, [on](const std::string& bytes) {
    return settings::EditResult{settings::WithSetting(bytes, "[gamepad]", "enabled", on ? "on" : "off"), {}};
  });
}
