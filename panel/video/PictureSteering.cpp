#include "PictureSteering.h"

#include "Line.h"

#include <algorithm>
#include <utility>

using steering::Axis;

PictureSteering::PictureSteering(Line& line, QObject* parent) : QObject(parent), m_line(line) {
  // Told by the line itself: a stronger source holds an axis or lets go; the line gone.
  connect(&m_line, &Line::axisHeld, this, [this](steering::Source weaker, Axis axis, bool held) {
    if (weaker == steering::Source::Picture) AxisHeld(axis, held);
  });
  connect(&m_line, &Line::gone, this, [this] { LineGone(); });
  for (Axis axis : {Axis::Pan, Axis::Tilt})
    m_axes[Index(axis)].paced.emplace([this, axis](int speed) { return SendSpeed(axis, speed); },
                                      [this, axis] { return !m_axes[Index(axis)].held && m_line.IsOpen(); });
}

StickSettings PictureSteering::SettingsNow() const {
  StickSettings s;
  s.fullSpeed = std::clamp(m_line.ChosenSpeed(), 1, 127);
  s.baud = m_line.Rate();
  return s;
}

void PictureSteering::Drag(double x, double y) {
  m_dragging = true;
  const double to[] = {std::clamp(x, -1.0, 1.0), std::clamp(y, -1.0, 1.0)};
  for (Axis axis : {Axis::Pan, Axis::Tilt})
    if (!m_axes[Index(axis)].taken && m_axes[Index(axis)].keySign == 0) Deflect(axis, to[Index(axis)]);
}

void PictureSteering::EndDrag() {
  if (!m_dragging) return;
  m_dragging = false;
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    AxisState& st = m_axes[Index(axis)];
    if (!std::exchange(st.taken, false) && st.keySign == 0) Deflect(axis, 0);
  }
}

void PictureSteering::Key(Axis axis, int sign, bool down) {
  AxisState& st = m_axes[Index(axis)];
  if (down) {
    if (st.held) return;  // refused, not kept for later: a stronger source drives
    st.keySign = sign;
    Deflect(axis, sign);  // full travel: the speed chosen in the panel
  } else if (st.keySign == sign) {
    st.keySign = 0;
    Deflect(axis, 0);
  }
}

void PictureSteering::EndKeys() {
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    AxisState& st = m_axes[Index(axis)];
    if (st.keySign == 0) continue;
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
  if (st.held) return;  // nothing of ours moves there, nothing is kept for later
  st.deflection = deflection;
  st.paced->SetSettings(SettingsNow());
  if (!m_line.IsOpen()) return st.paced->Remember(deflection);
  st.paced->Deflect(deflection);
}

// Right and down positive, as the buttons; zero is the axis's stop, once, by the arbiter.
bool PictureSteering::SendSpeed(Axis axis, int speed) {
  if (speed != 0) return m_line.Start(steering::Source::Picture, zelk::MotionOf(axis), zelk::SpeedOut(axis, speed));
  m_line.Stop(steering::Source::Picture, zelk::MotionOf(axis));
  return true;
}

void PictureSteering::EndAll() {
  m_dragging = false;
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    AxisState& st = m_axes[Index(axis)];
    st.keySign = 0;
    st.deflection = 0;
    st.taken = false;
    st.paced->Reset();
  }
  m_line.EndSource(steering::Source::Picture);  // once, and only what the picture drives
}

// Taken over, the motion is over for good: its key may be long up by the time the
// stronger source lets go (its release went elsewhere), and a drag goes on only as a new
// drag. Freed, nothing starts by itself.
void PictureSteering::AxisHeld(Axis axis, bool held) {
  AxisState& st = m_axes[Index(axis)];
  st.held = held;
  if (!held) return;
  st.paced->Reset();
  st.keySign = 0;
  st.deflection = 0;
  st.taken = m_dragging;
}

void PictureSteering::LineGone() {
  for (AxisState& st : m_axes) {
    st.paced->Reset();
    st.held = false;
    st.taken = false;
    st.keySign = 0;
    st.deflection = 0;
  }
  m_dragging = false;
}
