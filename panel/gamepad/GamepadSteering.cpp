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
  m_line.Join(this);
  m_clock.start();
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    QTimer& due = m_axes[Index(axis)].due;
    due.setSingleShot(true);
    due.setTimerType(Qt::PreciseTimer);
    connect(&due, &QTimer::timeout, this, [this, axis] { ServeDue(axis); });
  }
}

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
  const bool atRest = StickAxis::SpeedFor(deflection, SettingsNow()) == 0;
  if (atRest) st.waitForRest = false;
  if (!m_enabled || !m_line.Open() || st.mouseHeld) {
    if (!atRest) st.waitForRest = true;
    return;
  }
  if (st.waitForRest) return;
  st.stick.SetSettings(SettingsNow());
  if (auto speed = st.stick.Move(deflection, m_clock.elapsed())) SendSpeed(axis, *speed);
  if (auto at = st.stick.DueAt())
    st.due.start(static_cast<int>(std::max<qint64>(0, *at - m_clock.elapsed())));
  else
    st.due.stop();
}

void GamepadSteering::ServeDue(Axis axis) {
  AxisState& st = m_axes[Index(axis)];
  if (!m_enabled || !m_line.Open() || st.mouseHeld || st.waitForRest) return;
  if (auto speed = st.stick.Due(m_clock.elapsed())) SendSpeed(axis, *speed);
  if (auto at = st.stick.DueAt()) st.due.start(static_cast<int>(std::max<qint64>(0, *at - m_clock.elapsed())));
}

// The sign is the direction buttons': right and down positive. Zero is the release
// frame of the axis's buttons.
void GamepadSteering::SendSpeed(Axis axis, int speed) {
  if (speed == 0)
    m_line.Stop(steering::Source::Gamepad, zelk::MotionOf(axis));
  else
    m_line.Start(steering::Source::Gamepad, zelk::MotionOf(axis), zelk::SpeedOut(axis, speed));
}

void GamepadSteering::OnButton(GamepadAction action, bool down) {
  const std::size_t a = At(action);
  const bool wasDown = m_down[a];
  m_down[a] = down;
  const ActionFrames* frames = FramesOf(action);
  if (!frames) return;
  const auto motion = zelk::StartedBy(frames->press);
  if (!down) {
    m_waitUp[a] = false;
    if (std::exchange(m_started[a], false)) m_line.Stop(steering::Source::Gamepad, *motion);
    return;
  }
  if (wasDown || m_waitUp[a] || !m_enabled || !m_line.Open()) return;
  if (motion)
    m_started[a] = m_line.Start(steering::Source::Gamepad, *motion, zelk::Out(frames->press));
  else
    m_line.Send(frames->press);
}

GamepadSteering::~GamepadSteering() { m_line.Leave(this); }

void GamepadSteering::ButtonsHold(Axis axis, bool held) {
  AxisState& st = m_axes[Index(axis)];
  st.mouseHeld = held;
  st.due.stop();
  // The hold's press sends its own speed and its release the stop: what the stick had
  // sent is overtaken either way.
  st.stick.Reset();
  if (!held) st.waitForRest = StickAxis::SpeedFor(st.deflection, SettingsNow()) != 0;
}

void GamepadSteering::EndAll() {
  m_line.EndSource(steering::Source::Gamepad);  // each of its motions once
  Rest();
}

void GamepadSteering::PortLost() {
  for (AxisState& st : m_axes) st.mouseHeld = false;
  Rest();
}

void GamepadSteering::Rest() {
  for (AxisState& st : m_axes) {
    st.due.stop();
    st.stick.Reset();
  }
  m_started.fill(false);
  WaitForRest();
}

void GamepadSteering::WaitForRest() {
  const StickSettings s = SettingsNow();
  for (AxisState& st : m_axes) st.waitForRest = StickAxis::SpeedFor(st.deflection, s) != 0;
  m_waitUp = m_down;
}
