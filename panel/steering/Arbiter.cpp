#include "Arbiter.h"

namespace steering {

// The weaker sources of the operator's wait while a stronger one drives and go on after
// it; an aim or a follow does not wait: it is told only when it is the one that loses the
// axis.
void Arbiter::Tell(const std::function<void(Source, Axis)>& what, Source stronger, Axis a, std::optional<Source> loser) const {
  if (!what) return;
  for (Source weaker : kSources)
    if (!Automatic(weaker) && Rank(weaker) > Rank(stronger)) what(weaker, a);
  if (loser && Automatic(*loser) && *loser != stronger) what(*loser, a);
}

bool Arbiter::Start(Source s, Axis a) {
  std::optional<Source>& driver = m_driver[Index(a)];
  if (driver && Stronger(*driver, s)) return false;  // a stronger one drives
  const bool claims = !driver || *driver != s;
  const std::optional<Source> loser = driver;
  driver = s;
  if (claims) Tell(m_host.claimed, s, a, loser);
  if (claims && m_host.started) m_host.started(s, a);
  return true;
}

void Arbiter::Stop(Source s, Axis a) {
  std::optional<Source>& driver = m_driver[Index(a)];
  if (driver != s) return;  // never drove it, or was taken over: its motion was replaced
  driver.reset();
  m_host.stop(a);
  Tell(m_host.freed, s, a, std::nullopt);
}

void Arbiter::Released(Source s, Axis a) {
  std::optional<Source>& driver = m_driver[Index(a)];
  if (driver != s) return;
  driver.reset();
  Tell(m_host.freed, s, a, std::nullopt);
}

void Arbiter::EndSource(Source s) {
  for (Axis a : {Axis::Pan, Axis::Tilt}) Stop(s, a);
}

void Arbiter::Forget() { m_driver.fill(std::nullopt); }

}  // namespace steering
