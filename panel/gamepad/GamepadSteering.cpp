#include "GamepadSteering.h"

#include "Catalogue.h"
#include "Frame.h"

#include <algorithm>
#include <optional>

namespace {

using zelk::FrameId;

struct ActionFrames {
  GamepadAction action;
  FrameId press;
  std::optional<FrameId> release;  // held functions only
};
const ActionFrames kActionFrames[] = {
    {GamepadAction::ZoomIn, FrameId::ZoomIn, FrameId::ZoomStop},
    {GamepadAction::ZoomOut, FrameId::ZoomOut, FrameId::ZoomStop},
    {GamepadAction::FocusPlus, FrameId::FocusPlus, FrameId::FocusStop},
    {GamepadAction::FocusMinus, FrameId::FocusMinus, FrameId::FocusStop},
    {GamepadAction::Photo, FrameId::Photo, std::nullopt},
    {GamepadAction::Record, FrameId::Record, std::nullopt},
    {GamepadAction::Centre, FrameId::Centre, std::nullopt},
    {GamepadAction::Menu, FrameId::MenuOpen, std::nullopt},
    {GamepadAction::MenuUp, FrameId::MenuUp, std::nullopt},
    {GamepadAction::MenuDown, FrameId::MenuDown, std::nullopt},
    {GamepadAction::MenuLeft, FrameId::MenuLeft, std::nullopt},
    {GamepadAction::MenuRight, FrameId::MenuRight, std::nullopt},
    {GamepadAction::MenuOk, FrameId::MenuConfirm, std::nullopt},
};

const ActionFrames* FramesOf(GamepadAction a) {
  for (const ActionFrames& f : kActionFrames)
    if (f.action == a) return &f;
  return nullptr;
}

std::size_t At(GamepadAction a) { return static_cast<std::size_t>(a); }

}  // namespace

GamepadSteering::GamepadSteering(Host host, QObject* parent) : QObject(parent), m_host(std::move(host)) {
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
  s.fullSpeed = m_host.chosenSpeed();
  s.baud = m_host.lineRate();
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
  if (!m_enabled || !m_host.portOpen() || st.mouseHeld) {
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
  if (!m_enabled || !m_host.portOpen() || st.mouseHeld || st.waitForRest) return;
  if (auto speed = st.stick.Due(m_clock.elapsed())) SendSpeed(axis, *speed);
  if (auto at = st.stick.DueAt()) st.due.start(static_cast<int>(std::max<qint64>(0, *at - m_clock.elapsed())));
}

// The sign is the direction buttons': right and down positive. Zero is the release
// frame of the axis's buttons.
void GamepadSteering::SendSpeed(Axis axis, int speed) {
  const int i = static_cast<int>(Index(axis));
  if (speed == 0) {
    if (m_host.stop)
      m_host.stop(i);
    else
      m_host.send(zelk::FrameText(axis == Axis::Pan ? FrameId::PanStop : FrameId::TiltStop));
  } else if (!m_host.start || m_host.start(i)) {
    m_host.send(zelk::SpeedFrame(axis == Axis::Pan ? zelk::Direction::Right : zelk::Direction::Down, speed));
  }
}

void GamepadSteering::OnButton(GamepadAction action, bool down) {
  const std::size_t a = At(action);
  const bool wasDown = m_down[a];
  m_down[a] = down;
  const ActionFrames* frames = FramesOf(action);
  if (!frames) return;
  if (!down) {
    m_waitUp[a] = false;
    if (m_started[a]) {
      m_started[a] = false;
      if (m_host.portOpen()) m_host.send(zelk::FrameText(*frames->release));
    }
    return;
  }
  if (wasDown || m_waitUp[a] || !m_enabled || !m_host.portOpen()) return;
  m_host.send(zelk::FrameText(frames->press));
  if (frames->release) m_started[a] = true;
}

void GamepadSteering::MouseHold(Axis axis, bool held) {
  AxisState& st = m_axes[Index(axis)];
  st.mouseHeld = held;
  st.due.stop();
  // The hold's press sends its own speed and its release the stop: what the stick had
  // sent is overtaken either way.
  st.stick.Reset();
  if (!held) st.waitForRest = StickAxis::SpeedFor(st.deflection, SettingsNow()) != 0;
}

void GamepadSteering::EndAll() {
  const bool open = m_host.portOpen();
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    AxisState& st = m_axes[Index(axis)];
    if (open && !st.mouseHeld && st.stick.Sent() != 0) SendSpeed(axis, 0);
  }
  for (const ActionFrames& f : kActionFrames) {
    const std::size_t a = At(f.action);
    if (open && m_started[a]) m_host.send(zelk::FrameText(*f.release));
    m_started[a] = false;
  }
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
