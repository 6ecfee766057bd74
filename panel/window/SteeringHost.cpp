// Who drives pan and tilt, seen from the window: the arbiter's stops go out through the
// window's line, the sources it ranks (the gamepad, the picture's drag, aiming) are told
// when they lose or get back an axis, and aiming's pulses are handed to the port thread.
#include "Frame.h"
#include "Catalogue.h"
#include "GamepadControl.h"
#include "TrafficRecorder.h"
#include "VideoView.h"
#include "ZELKDlg.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>

// Pan and tilt: the stop of whoever drives them; the weaker told when a stronger takes
// an axis and gives it back; any start of the operator's ends an aim.
steering::Arbiter::Host CZELKDlg::ArbiterHost() {
  steering::Arbiter::Host host;
  host.stop = [this](steering::Axis a) { Send(a == steering::Axis::Pan ? zelk::FrameId::PanStop : zelk::FrameId::TiltStop); };
  host.claimed = [this](steering::Source s, steering::Axis a) { AxisHeld(s, a, true); };
  host.freed = [this](steering::Source s, steering::Axis a) { AxisHeld(s, a, false); };
  host.started = [this](steering::Source s, steering::Axis) {
    if (s != steering::Source::Aim && m_videoView) m_videoView->OperatorSteers();
  };
  return host;
}

void CZELKDlg::EndSteering() {
  m_gamepad->Steering().EndAll();
  if (m_videoView) m_videoView->EndSteering();
}

// A stronger source has taken the axis, or let it go: the weaker one waits meanwhile.
void CZELKDlg::AxisHeld(steering::Source weaker, steering::Axis a, bool held) {
  if (weaker == steering::Source::Gamepad) m_gamepad->AxisHeld(a, held);
  if (m_videoView) m_videoView->AxisHeld(weaker, a, held);
}

// The start goes out now and in the record; the port thread writes the stop when it is
// due, and the record gets it with the time it went out.
bool CZELKDlg::SendPulse(steering::Axis axis, int speed, double seconds, std::function<void()> stopped) {
  if (!m_bPortOpen || !m_port.IsOpened()) return false;
  const bool pan = axis == steering::Axis::Pan;
  const std::string start = zelk::WithChecksum(zelk::SpeedFrame(pan ? zelk::Direction::Right : zelk::Direction::Down, speed));
  const std::string stop = zelk::WithChecksum(zelk::FrameText(pan ? zelk::FrameId::PanStop : zelk::FrameId::TiltStop));
  QPointer<CZELKDlg> self(this);
  auto done = [self, stop, stopped = std::move(stopped)](std::int64_t atUs) {
    // On the port thread: only a message to the window thread.
    QMetaObject::invokeMethod(
        qApp,
        [self, stop, stopped, atUs] {
          if (!self) return;
          self->m_record.RecordOut(stop.data(), stop.size(), std::chrono::steady_clock::time_point(std::chrono::microseconds(atUs)));
          self->m_port.SetMoving(self->m_motion.Sent(std::string_view(stop.data(), stop.size() - 2)));
          if (stopped) stopped();
        },
        Qt::QueuedConnection);
  };
  if (!m_port.WritePulse(pan ? 0 : 1, {start.begin(), start.end()}, {stop.begin(), stop.end()}, std::llround(seconds * 1e6),
                         std::move(done)))
    return false;
  m_record.RecordOut(start.data(), start.size());
  m_port.SetMoving(m_motion.Sent(std::string_view(start.data(), start.size() - 2)));
  return true;
}
