#include "PictureSteering.h"

#include "Line.h"

#include <algorithm>

using steering::Axis;

PictureSteering::PictureSteering(Line& line, QObject* parent) : QObject(parent), m_line(line) {
  m_clock.start();
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    QTimer& due = m_axes[Index(axis)].due;
    due.setSingleShot(true);
    connect(&due, &QTimer::timeout, this, [this, axis] { ServeDue(axis); });
  }
}

StickSettings PictureSteering::SettingsNow() const {
  StickSettings s;
  s.fullSpeed = std::clamp(m_line.ChosenSpeed(), 1, 127);
  s.baud = m_line.Rate();
  return s;
}

void PictureSteering::Drag(double x, double y) {
  m_dragging = true;
  Deflect(Axis::Pan, std::clamp(x, -1.0, 1.0));
  Deflect(Axis::Tilt, std::clamp(y, -1.0, 1.0));
}

void PictureSteering::EndDrag() {
  if (!m_dragging) return;
  m_dragging = false;
  for (Axis axis : {Axis::Pan, Axis::Tilt})
    if (m_axes[Index(axis)].keySign == 0) Deflect(axis, 0);
}

void PictureSteering::Key(Axis axis, int sign, bool down) {
  AxisState& st = m_axes[Index(axis)];
  if (down) {
    st.keySign = sign;
    Deflect(axis, sign);  // full travel: the speed chosen in the panel
  } else if (st.keySign == sign) {
    st.keySign = 0;
    Deflect(axis, 0);
  }
}

void PictureSteering::Zoom(int steps) {
  if (steps == 0) return;
  m_line.Pulse(steering::Source::Picture, zelk::Motion::Zoom, zelk::Out(steps > 0 ? zelk::FrameId::ZoomIn : zelk::FrameId::ZoomOut),
               kZoomPulseMs / 1000.0);
}

void PictureSteering::Deflect(Axis axis, double deflection) {
  AxisState& st = m_axes[Index(axis)];
  st.deflection = deflection;
  st.stick.SetSettings(SettingsNow());
  if (st.held || !m_line.Open()) {
    st.stick.Move(deflection, m_clock.elapsed());  // remembered, not sent
    return;
  }
  if (auto speed = st.stick.Move(deflection, m_clock.elapsed())) SendSpeed(axis, *speed);
  if (auto at = st.stick.DueAt())
    st.due.start(static_cast<int>(std::max<qint64>(0, *at - m_clock.elapsed())));
  else
    st.due.stop();
}

void PictureSteering::ServeDue(Axis axis) {
  AxisState& st = m_axes[Index(axis)];
  if (st.held || !m_line.Open()) return;
  if (auto speed = st.stick.Due(m_clock.elapsed())) SendSpeed(axis, *speed);
  if (auto at = st.stick.DueAt()) st.due.start(static_cast<int>(std::max<qint64>(0, *at - m_clock.elapsed())));
}

// Right and down positive, as the buttons; zero is the axis's stop, once, by the arbiter.
void PictureSteering::SendSpeed(Axis axis, int speed) {
  if (speed == 0)
    m_line.Stop(steering::Source::Picture, zelk::MotionOf(axis));
  else
    m_line.Start(steering::Source::Picture, zelk::MotionOf(axis), zelk::SpeedOut(axis, speed));
}

void PictureSteering::EndAll() {
  m_dragging = false;
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    AxisState& st = m_axes[Index(axis)];
    st.keySign = 0;
    st.deflection = 0;
    st.due.stop();
    st.stick.Reset();
  }
  m_line.EndSource(steering::Source::Picture);  // once, and only what the picture drives
}

void PictureSteering::AxisHeld(Axis axis, bool held) {
  AxisState& st = m_axes[Index(axis)];
  st.held = held;
  st.due.stop();
  // The button's stop ended the motion; the drag, still on, starts it again.
  st.stick.Reset();
  if (!held && (m_dragging || st.keySign != 0)) Deflect(axis, st.deflection);
}

void PictureSteering::PortLost() {
  for (AxisState& st : m_axes) {
    st.due.stop();
    st.stick.Reset();
    st.held = false;
    st.keySign = 0;
    st.deflection = 0;
  }
  m_dragging = false;
}
