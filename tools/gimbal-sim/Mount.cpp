#include "Mount.h"

#include <algorithm>
#include <cmath>

Mount::Mount(unsigned seed) : m_last(Clock::now()), m_random(seed) {}

double Mount::DegreesPerSecond(Axis axis, int speed) {
  const int b = std::min(std::abs(speed), 127);
  // Faster than in proportion at the top of the range; each direction its own.
  const double base = 0.3 * b + 0.004 * b * b;
  if (axis == Pan) return base * (speed > 0 ? 1.0 : 0.96);
  return base * (speed > 0 ? 0.8 : 0.84);
}

void Mount::Command(Axis axis, int speed, Clock::time_point at) {
  AxisState& a = m_axes[axis];
  const double wanted = speed == 0 ? 0 : std::copysign(DegreesPerSecond(axis, speed), speed);
  a.orders.emplace_back(at + (speed == 0 ? kStopDead : kStartDead), wanted);
  while (a.orders.size() > 64) a.orders.pop_front();  // bounded, whatever comes
}

void Mount::Advance(Clock::time_point now) {
  // In steps of at most a millisecond, so that ramps and dead times are kept exactly.
  while (m_last < now) {
    const Clock::time_point next = std::min(now, m_last + std::chrono::milliseconds(1));
    const double dt = std::chrono::duration<double>(next - m_last).count();
    m_last = next;
    for (AxisState& a : m_axes) {
      while (!a.orders.empty() && a.orders.front().first <= next) {
        a.wanted = a.orders.front().second;
        a.orders.pop_front();
      }
      const double step = kAcceleration * dt;
      a.speed += std::clamp(a.wanted - a.speed, -step, step);
      a.motor += a.speed * dt;
      a.camera = std::clamp(a.camera, a.motor - kBacklash / 2, a.motor + kBacklash / 2);
    }
  }
  for (AxisState& a : m_axes) a.shake = std::clamp(0.7 * a.shake + m_noise(m_random), -0.02, 0.02);
}

void Mount::Centre() {
  for (AxisState& a : m_axes) {
    a.orders.clear();
    a.wanted = a.speed = a.motor = a.camera = 0;
  }
}
