// What the gamepad's actions send: pan and tilt as speed frames paced per axis, zoom
// and focus as start and stop frames while held, the rest as one frame per press.
//
// An input counts only once it has been seen at rest: a stick that is over when the
// device is found, when the port opens, or when a mouse hold on its axis ends, is
// ignored until it has come back to the centre; a button held then, until released.
#pragma once

#include "Arbiter.h"
#include "GamepadMap.h"
#include "PacedAxis.h"

#include <QObject>
#include <array>
#include <optional>

class Line;

class GamepadSteering : public QObject {
  Q_OBJECT

 public:
  using Axis = steering::Axis;

  // Pan and tilt, zoom and focus go through the line as the gamepad's source.
  explicit GamepadSteering(Line& line, QObject* parent = nullptr);

  void SetDeadZone(double deadZone) { m_deadZone = deadZone; }
  // Turned off: every active axis and held function ends, nothing more is sent.
  void SetEnabled(bool on);
  bool Enabled() const { return m_enabled; }

  void OnAction(GamepadAction action, double value);
  // A device was found: its inputs count once seen at rest.
  void OnDeviceFound();

  // A stronger source (a hold on a direction button, the picture) owns the axis: the
  // stick's motion there ends (the other's own frame follows) and is ignored until it
  // lets go and the stick has come back to the centre.
  void ButtonsHold(Axis axis, bool held);

  // Ends each moving axis and held function once with its release frame, while the
  // port is still open (device gone, port about to close, the panel ending, turned
  // off); every input must then come back to rest before it counts again.
  void EndAll();
  // The port is closed or went away under us: nothing can be sent; a mouse hold is
  // over too; the same waiting for rest.
  void PortLost();
  // The port has opened (the line says so): whatever is held now waits for rest.
  void PortOpened() { WaitForRest(); }

  int SentSpeed(Axis axis) const { return m_axes[Index(axis)].paced->Sent(); }

 private:
  struct AxisState {
    std::optional<steering::PacedAxis> paced;
    double deflection = 0;
    bool waitForRest = true;
    bool buttonsHeld = false;
  };
  StickSettings SettingsNow() const;
  void MoveAxis(Axis axis, double deflection);
  bool SendSpeed(Axis axis, int speed);
  void OnButton(GamepadAction action, bool down);
  void Rest();
  void WaitForRest();

  Line& m_line;
  bool m_enabled = true;
  double m_deadZone = 0.15;
  std::array<AxisState, 2> m_axes;
  std::array<bool, kGamepadActions> m_down{};       // the input is held now
  std::array<bool, kGamepadActions> m_waitUp{};     // held when it could not count
  std::array<bool, kGamepadActions> m_started{};    // a held function's start frame went out
};
