/*
 * Turns a deflection or a speed into the value wanted and gives it out once the interval since the
 * last one has passed. Move, MoveTo and Due all end in SendIfDue. A new value replaces one still
 * waiting, and the caller's times must come from one clock.
 */
#include "StickAxis.h"

#include <algorithm>
#include <cmath>

int StickAxis::SpeedFor(double deflection, const Settings& s) {
  if (!std::isfinite(deflection)) return 0;
  const double d = std::clamp(deflection, -1.0, 1.0);
  const double dz = std::clamp(s.deadZone, 0.0, 0.99);
  const double beyond = std::fabs(d) - dz;
  if (beyond <= 0) return 0;
  const int full = std::clamp(s.fullSpeed < 0 ? -s.fullSpeed : s.fullSpeed, 0, 127);
  // With the defaults, a deflection of 0.575 gives 0.425 / 0.85 * 50 = 25.
  const int speed = static_cast<int>(std::lround(beyond / (1.0 - dz) * full));
  return d < 0 ? -speed : speed;
}

std::int64_t StickAxis::MinIntervalMs(const Settings& s) {
  const std::int64_t byRate = 1000 / std::max(1, s.maxFramesPerSecond);
  // A speed frame is 14 bytes of ten bits; every axis may send one in each interval.
  const std::int64_t bits = 14LL * 10 * std::max(1, s.axesOnTheLine);
  // Rounded up: two axes make 280 bits, 3 ms at 115200 baud, so the 50 ms of 20 frames rules; at
  // 4800 baud it is 59 ms.
  const std::int64_t byLine = (bits * 1000 + std::max(1u, s.baud) - 1) / std::max(1u, s.baud);
  return std::max(byRate, byLine);
}

std::optional<int> StickAxis::Move(double deflection, std::int64_t nowMs) {
  m_wanted = SpeedFor(deflection, m_s);
  return SendIfDue(nowMs);
}

std::optional<int> StickAxis::MoveTo(int speed, std::int64_t nowMs) {
  m_wanted = std::clamp(speed, -127, 127);
  return SendIfDue(nowMs);
}

std::optional<int> StickAxis::Due(std::int64_t nowMs) { return SendIfDue(nowMs); }

std::optional<std::int64_t> StickAxis::DueAt() const {
  if (m_wanted == m_sent) return std::nullopt;
  return m_lastSentMs ? *m_lastSentMs + MinIntervalMs(m_s) : 0;
}

std::optional<int> StickAxis::SendIfDue(std::int64_t nowMs) {
  if (m_wanted == m_sent) return std::nullopt;
  if (m_lastSentMs && nowMs - *m_lastSentMs < MinIntervalMs(m_s)) return std::nullopt;
  m_sent = m_wanted;
  m_lastSentMs = nowMs;
  return m_sent;
}

void StickAxis::Reset() {
  m_sent = 0;
  m_wanted = 0;
  m_lastSentMs.reset();
}
