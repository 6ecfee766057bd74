// One axis of a game controller's stick as the gimbal's speed: proportional outside a
// dead zone, quantised to the byte that goes out, and paced so that the line is never
// flooded while the last change always goes out (a stop is never lost).
#pragma once

#include <cstdint>
#include <optional>

struct StickSettings {
  double deadZone = 0.15;      // part of the travel around the centre that means 0
  int fullSpeed = 50;          // at full deflection: the speed chosen in 1043
  int maxFramesPerSecond = 20;
  unsigned baud = 115200;      // the line's rate
  int axesOnTheLine = 2;       // the axes that share it
};

class StickAxis {
 public:
  using Settings = StickSettings;

  // The signed speed for a deflection in [-1, 1]: 0 inside the dead zone, rising from
  // there to fullSpeed at the end of the travel, clamped to what one signed byte holds.
  static int SpeedFor(double deflection, const Settings& s);
  // The least time between two frames of one axis, in ms.
  static std::int64_t MinIntervalMs(const Settings& s);

  StickAxis() = default;
  explicit StickAxis(const Settings& s) : m_s(s) {}
  void SetSettings(const Settings& s) { m_s = s; }

  // A new deflection at nowMs: the speed to send now, if any. A change that comes too
  // soon after the last frame waits; Due gives it when its time has come.
  std::optional<int> Move(double deflection, std::int64_t nowMs);
  // The same for a speed as it is (clamped to a signed byte's).
  std::optional<int> MoveTo(int speed, std::int64_t nowMs);
  std::optional<int> Due(std::int64_t nowMs);
  // When Due has something to give, or nothing.
  std::optional<std::int64_t> DueAt() const;

  int Sent() const { return m_sent; }         // the speed the gimbal has last been sent
  int Wanted() const { return m_wanted; }     // the speed the stick asks for
  // Forget what was sent: the next non-zero deflection is sent at once (after the port
  // reopens, or a mouse hold on this axis has ended).
  void Reset();

 private:
  std::optional<int> SendIfDue(std::int64_t nowMs);

  Settings m_s;
  int m_sent = 0;
  int m_wanted = 0;
  std::optional<std::int64_t> m_lastSentMs;
};
