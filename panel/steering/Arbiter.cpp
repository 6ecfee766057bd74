#include "Arbiter.h"

namespace steering {

// The weaker sources wait while a stronger one drives and go on after it; an aim does
// not wait: it is told only when it is the one that loses the axis.
void Arbiter::Tell(const std::function<void(Source, Axis)>& what, Source stronger, Axis a, bool aimLoses) const {
  if (!what) return;
  for (Source weaker : {Source::Buttons, Source::Picture, Source::Gamepad})
    if (static_cast<int>(weaker) > static_cast<int>(stronger)) what(weaker, a);
  if (aimLoses && stronger != Source::Aim) what(Source::Aim, a);
}

bool Arbiter::Start(Source s, Axis a) {
  std::optional<Source>& driver = m_driver[Index(a)];
  if (driver && static_cast<int>(*driver) < static_cast<int>(s)) return false;  // a stronger one drives
  const bool claims = !driver || *driver != s;
  const bool aimLoses = driver == Source::Aim && s != Source::Aim;
  driver = s;
  if (claims) Tell(m_host.claimed, s, a, aimLoses);
  if (claims && m_host.started) m_host.started(s, a);
  return true;
}

void Arbiter::Stop(Source s, Axis a) {
  std::optional<Source>& driver = m_driver[Index(a)];
  if (driver != s) return;  // never drove it, or was taken over: its motion was replaced
  driver.reset();
  m_host.stop(a);
  Tell(m_host.freed, s, a, false);
}

void Arbiter::Released(Source s, Axis a) {
  std::optional<Source>& driver = m_driver[Index(a)];
  if (driver != s) return;
  driver.reset();
  Tell(m_host.freed, s, a, false);
}

void Arbiter::EndSource(Source s) {
  for (Axis a : {Axis::Pan, Axis::Tilt}) Stop(s, a);
}

void Arbiter::Forget() { m_driver.fill(std::nullopt); }

}  // namespace steering
