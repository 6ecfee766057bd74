#include "Target.h"

#include <algorithm>
#include <cmath>

Target::Target(const TargetOptions& o) : m_o(o), m_going(!o.wait), m_since(Clock::now()) {}

void Target::Signal(Clock::time_point at) {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (!m_going) {
    m_going = true;
    m_since = at;
  } else {
    m_hidden = !m_hidden;
  }
}

Target::Place Target::At(Clock::time_point now) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  Place p{m_o.startPan, m_o.startTilt, m_hidden};
  if (!m_going || m_o.path.empty()) return p;
  double t = std::max(0.0, std::chrono::duration<double>(now - m_since).count());
  double v = m_o.speed;
  if (m_o.dashAfter >= 0 && t > m_o.dashAfter) {
    // Straight on and out of any view the mount can keep up with.
    p.pan += v * m_o.dashAfter + kDashSpeed * (t - m_o.dashAfter);
    p.pan = std::remainder(p.pan, 360.0);
    return p;
  }
  if (m_o.path == "straight") {
    p.pan += v * t;
  } else if (m_o.path == "stop") {
    // Three seconds on, two standing, over and over.
    const double cycles = std::floor(t / 5), within = t - cycles * 5;
    p.pan += v * (cycles * 3 + std::min(within, 3.0));
  } else if (m_o.path == "turn") {
    // Round a circle of 8° radius, entered heading right: the rate turns all the while.
    const double r = 8, w = v / r;
    p.pan += r * std::sin(w * t);
    p.tilt += r * (1 - std::cos(w * t));
  }
  p.pan = std::remainder(p.pan, 360.0);
  return p;
}

bool Target::Post(double& from, double& to) const {
  if (!m_o.post || m_o.path.empty()) return false;
  const double half = (kWidth + 0.5 * m_o.speed) / 2;
  from = m_o.postPan - half;
  to = m_o.postPan + half;
  return true;
}
