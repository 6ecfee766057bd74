#include "ButtonsSteering.h"

#include "Bindings.h"
#include "DriftCorner.h"
#include "Frame.h"
#include "HoldWatch.h"
#include "Line.h"

#include <QComboBox>

ButtonsSteering::ButtonsSteering(QWidget& window, std::function<QWidget*(int)> control, std::function<bool()> armed, QComboBox& speed,
                                 Line& line, DriftCorner& drift)
    : m_control(std::move(control)), m_speed(speed), m_line(line), m_drift(drift) {
  HoldWatch::Host holds;
  holds.holdId = [this](const QWidget* w) { return HoldId(w); };
  holds.control = m_control;
  holds.armed = std::move(armed);
  holds.press = [this](int id) { Press(id); };
  holds.release = [this](int id) { Release(id); };
  m_holds = std::make_unique<HoldWatch>(window, std::move(holds));
}

ButtonsSteering::~ButtonsSteering() = default;

void ButtonsSteering::EndHold() { m_holds->EndInterrupted(); }

int ButtonsSteering::HoldId(const QObject* o) const {
  for (int id : HoldButtons())
    if (m_control(id) == o) return id;
  return 0;
}

void ButtonsSteering::Press(int id) {
  const Binding* b = FindBinding(id, Trigger::Press);
  if (!b) {
    if (FindBinding(id, Trigger::Drift)) m_drift.Press(id);
    return;
  }
  const zelk::OutFrame frame = PressFrame(*b, zelk::ReadDecimal(m_speed.currentText().toStdString()).value);
  const auto m = zelk::StartedBy(frame.id);
  if (m && frame.text == zelk::FrameText(zelk::StopOf(*m))) {
    // At speed 0 the press is the axis's stop: sent once, its release sends nothing.
    m_line.Halt(steering::Source::Buttons, *m);
    m_halted.insert(id);
  } else if (m) {
    m_line.Start(steering::Source::Buttons, *m, frame);
  } else {
    m_line.Send(frame);
  }
}

void ButtonsSteering::Release(int id) {
  if (m_halted.erase(id) != 0) return;
  if (const Binding* b = FindBinding(id, Trigger::Release)) {
    const auto m = zelk::StoppedBy(b->frame);
    // A hold's stop goes through the line, once; a release without its own start (the
    // second of a double click) sends its frame again, as it always has.
    if (m && m_line.Drives(steering::Source::Buttons, *m))
      m_line.Stop(steering::Source::Buttons, *m);
    else
      m_line.Send(b->frame);
  } else if (FindBinding(id, Trigger::Drift)) {
    m_drift.Release(id);
  }
}
