/*
 * Turns reported action values into starts, stops and single frames on the line. A deflection
 * passes the gates in MoveAxis, then the axis's pacing, which calls SendSpeed; a button goes to
 * the line directly from OnButton. Both record the input's state even while nothing may be sent,
 * because WaitForRest later judges from that record which inputs must first be let go. Whatever
 * ends motions, here or on the line, clears the pacing and the started marks through Rest.
 */
#include "GamepadSteering.h"

#include "Line.h"

#include <algorithm>
#include <utility>

namespace {

using zelk::FrameId;

struct ActionFrames {
  GamepadAction action;
  FrameId press;  // a held function's start: its motion ends with the release
};
const ActionFrames kActionFrames[] = {
    {GamepadAction::ZoomIn, FrameId::ZoomIn},
    {GamepadAction::ZoomOut, FrameId::ZoomOut},
    {GamepadAction::FocusPlus, FrameId::FocusPlus},
    {GamepadAction::FocusMinus, FrameId::FocusMinus},
    {GamepadAction::Photo, FrameId::Photo},
    {GamepadAction::Record, FrameId::Record},
    {GamepadAction::Centre, FrameId::Centre},
    {GamepadAction::Menu, FrameId::MenuOpen},
    {GamepadAction::MenuUp, FrameId::MenuUp},
    {GamepadAction::MenuDown, FrameId::MenuDown},
    {GamepadAction::MenuLeft, FrameId::MenuLeft},
    {GamepadAction::MenuRight, FrameId::MenuRight},
    {GamepadAction::MenuOk, FrameId::MenuConfirm},
};

const ActionFrames* FramesOf(GamepadAction a) {
  for (const ActionFrames& f : kActionFrames)
    if (f.action == a) return &f;
  return nullptr;
}

std::size_t At(GamepadAction a) { return static_cast<std::size_t>(a); }

}  // namespace

GamepadSteering::GamepadSteering(Line& line, QObject* parent) : QObject(parent), m_line(line) {
  // Told by the line itself: a stronger source holds an axis or lets go; the line gone.
  connect(&m_line, &Line::axisHeld, this, [this](steering::Source weaker, Axis axis, bool held) {
    if (weaker == steering::Source::Gamepad) ButtonsHold(axis, held);
  });
  connect(&m_line, &Line::gone, this, [this] { PortLost(); });
  connect(&m_line, &Line::opened, this, [this] { PortOpened(); });
  for (Axis axis : {Axis::Pan, Axis::Tilt})
    m_axes[Index(axis)].paced.emplace([this, axis](int speed) { return SendSpeed(axis, speed); }, [this, axis] {
      // The same gates as in MoveAxis, asked again by the pacing because they can change after a
      // deflection was accepted.
      const AxisState& st = m_axes[Index(axis)];
      return m_enabled && m_line.IsOpen() && !st.buttonsHeld && !st.waitForRest;
    });
}

// Built anew for each use, since the chosen speed and the line's rate can change while the stick
// is held.
StickSettings GamepadSteering::SettingsNow() const {
  StickSettings s;
  s.deadZone = m_deadZone;
  s.fullSpeed = m_line.ChosenSpeed();
  s.baud = m_line.Rate();
  return s;
}

void GamepadSteering::SetEnabled(bool on) {
  if (on == m_enabled) return;
  if (!on) EndAll();
  m_enabled = on;
  if (on) WaitForRest();
}

void GamepadSteering::OnAction(GamepadAction action, double value) {
  if (action == GamepadAction::Pan || action == GamepadAction::Tilt)
    MoveAxis(action == GamepadAction::Pan ? Axis::Pan : Axis::Tilt, value);
  else
    OnButton(action, value >= 0.5);
}

void GamepadSteering::OnDeviceFound() {
  // Nothing is known yet of the new device's inputs, so all are blocked: an axis until a report
  // that gives speed 0, a button until a report that it is up.
  for (AxisState& st : m_axes) {
    st.deflection = 0;
    st.waitForRest = true;
  }
  m_down.fill(false);
  m_waitUp.fill(true);
}

void GamepadSteering::MoveAxis(Axis axis, double deflection) {
  AxisState& st = m_axes[Index(axis)];
  st.deflection = deflection;
  // Rest means speed 0, not deflection 0, so a stick that does not centre exactly can still end
  // its wait.
  const bool atRest = StickAxis::SpeedFor(deflection, SettingsNow()) == 0;
  if (atRest) st.waitForRest = false;
  if (!m_enabled || !m_line.IsOpen() || st.buttonsHeld) {
    // Moved while it could not count: if the stick is held over with steering off, turning it on
    // moves nothing. The next report at rest clears the wait, and the deflection after that drives
    // the axis.
    if (!atRest) st.waitForRest = true;
    return;
  }
  if (st.waitForRest) return;
  st.paced->SetSettings(SettingsNow());
  st.paced->Deflect(deflection);
}

// The sign is the direction buttons': right and down positive. Zero is the release
// frame of the axis's buttons.
bool GamepadSteering::SendSpeed(Axis axis, int speed) {
  // False when the line is closed or a stronger source drives the axis.
  if (speed != 0) return m_line.Start(steering::Source::Gamepad, zelk::MotionOf(axis), zelk::SpeedOut(axis, speed));
  m_line.Stop(steering::Source::Gamepad, zelk::MotionOf(axis));
  return true;
}

void GamepadSteering::OnButton(GamepadAction action, bool down) {
  const std::size_t a = At(action);
  const bool wasDown = m_down[a];
  m_down[a] = down;
  const ActionFrames* frames = FramesOf(action);
  if (!frames) return;
  // Empty for a function that is a single frame, such as Photo; set for one that runs until its
  // stop.
  const auto motion = zelk::StartedBy(frames->press);
  if (!down) {
    m_waitUp[a] = false;
    // The mark is set only where motion has a value and the line took the start. Clearing it here
    // or in Rest keeps a release from stopping a motion twice, or one that was refused.
    if (std::exchange(m_started[a], false)) m_line.Stop(steering::Source::Gamepad, *motion);
    return;
  }
  // A repeated report of a held button starts nothing.
  if (wasDown || m_waitUp[a] || !m_enabled || !m_line.IsOpen()) return;
  if (motion)
    m_started[a] = m_line.Start(steering::Source::Gamepad, *motion, zelk::Out(frames->press));
  else
    m_line.Send(frames->press);
}

void GamepadSteering::ButtonsHold(Axis axis, bool held) {
  AxisState& st = m_axes[Index(axis)];
  st.buttonsHeld = held;
  // The hold's press sends its own speed and its release the stop: what the stick had
  // sent is overtaken either way.
  st.paced->Reset();
  // Judged by the last deflection, which MoveAxis kept up during the hold: a centred stick counts
  // again at once.
  if (!held) st.waitForRest = StickAxis::SpeedFor(st.deflection, SettingsNow()) != 0;
}

void GamepadSteering::EndAll() {
  m_line.EndSource(steering::Source::Gamepad);  // each of its motions once
  Rest();
}

void GamepadSteering::PortLost() {
  // Cleared here but not in EndAll, where the line may still be open and another source still hold
  // the axis.
  for (AxisState& st : m_axes) st.buttonsHeld = false;
  Rest();
}

void GamepadSteering::Rest() {
  for (AxisState& st : m_axes) st.paced->Reset();
  m_started.fill(false);
  WaitForRest();
}

void GamepadSteering::WaitForRest() {
  const StickSettings s = SettingsNow();
  for (AxisState& st : m_axes) st.waitForRest = StickAxis::SpeedFor(st.deflection, s) != 0;
  // With ZoomIn held and Photo up, only ZoomIn has to be released before its next press counts.
  m_waitUp = m_down;
}
