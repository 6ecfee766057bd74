// The game controller or joystick, read through SDL2 (game-controller and joystick
// subsystems only: no window, no video). One device drives at a time: the first that
// is connected. Its inputs are turned into the actions of the mapping and reported
// when they change.
//
// SDL is loaded only once a joystick or gamepad is there. Wake-ups: none while no
// device is connected but a change in /dev/input (hot-plug); with a device, its event
// node's readiness, or a 10 ms pump for a device that has no node (SDL's virtual
// joysticks).
#pragma once

#include "GamepadMap.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>

struct SdlLibrary;
struct _SDL_Joystick;        // SDL_Joystick
struct _SDL_GameController;  // SDL_GameController
class QFileSystemWatcher;
class QSocketNotifier;

class Gamepad : public QObject {
  Q_OBJECT

 public:
  explicit Gamepad(QObject* parent = nullptr);
  ~Gamepad() override;

  // Watches for controllers. SDL is loaded and started when one is there (or at once
  // with loadNow). False, with the reason in Problem(), when SDL cannot be loaded or
  // started: the panel goes on without a gamepad.
  bool Start(bool loadNow = false);
  bool Failed() const { return m_failed; }
  QString Problem() const { return m_problem; }

  void SetMapping(const GamepadMap& map) { m_map = map; }
  // The connected device's name, empty when there is none.
  QString DeviceName() const { return m_name; }
  bool Connected() const { return m_joystick != nullptr; }

  // Reads what SDL has: devices that came or went, then the state of every mapped
  // input. Called by the wake-ups; tests call it after moving a virtual joystick.
  void Pump();

  // An action's new value: a deflection in [-1, 1] for pan and tilt, 0 or 1 for the rest.
  std::function<void(GamepadAction, double)> onAction;
  // The device was connected or has gone (DeviceName() tells which).
  std::function<void()> onDevice;
  // The device went away with its actions where they were: they are ended by the
  // owner, not reported back to 0 one by one.
  std::function<void()> onGone;

 private:
  bool StartSdl();
  void OpenFirst();
  void Close();
  void WatchDevice();
  void ReadStates();
  double ValueOf(const GamepadInput& in) const;

  const SdlLibrary* m_sdl = nullptr;
  bool m_started = false;  // SDL is loaded and its controller subsystem started
  bool m_failed = false;
  QString m_problem;
  GamepadMap m_map = DefaultGamepadMap();
  _SDL_Joystick* m_joystick = nullptr;           // the device, as a joystick
  _SDL_GameController* m_controller = nullptr;   // the same, when SDL knows it as a controller
  int m_instance = -1;
  QString m_name;
  std::array<double, kGamepadActions> m_values{};
  QFileSystemWatcher* m_hotplug = nullptr;
  QSocketNotifier* m_node = nullptr;
  int m_nodeFd = -1;
  QTimer m_poll;
};
