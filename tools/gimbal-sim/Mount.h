// The simulated gimbal's mount, as hard to aim as a real one: the speed a speed byte
// gives is not in proportion to it and differs by direction, the mount answers a start
// and a stop after dead times of its own, ramps its speed up and down, has play in its
// gears that a reversal has to take up first, and shakes a little. The camera's true
// angle is what the picture shows and what the simulator can print.
#pragma once

#include <chrono>
#include <deque>
#include <random>

class Mount {
 public:
  using Clock = std::chrono::steady_clock;
  enum Axis { Pan, Tilt };

  explicit Mount(unsigned seed = 1);
  // A speed frame on the axis (a signed speed byte, 0 to stop), as received.
  void Command(Axis axis, int speed, Clock::time_point at);
  // Where the camera looks at `now` (at or after the last call).
  void Advance(Clock::time_point now);
  // Degrees: the camera's true angle, and the same with the mount's shake.
  double Angle(Axis axis) const { return m_axes[axis].camera; }
  double Seen(Axis axis) const { return m_axes[axis].camera + m_axes[axis].shake; }
  void Centre();

  // The truth the panel has to find: degrees a second for a speed byte, by direction.
  static double DegreesPerSecond(Axis axis, int speed);
  static constexpr double kBacklash = 0.2;  // degrees of play
  static constexpr std::chrono::milliseconds kStartDead{60}, kStopDead{40};
  static constexpr double kAcceleration = 240;  // degrees/s², up and down

 private:
  struct AxisState {
    std::deque<std::pair<Clock::time_point, double>> orders;  // a speed due at a time
    double wanted = 0, speed = 0;  // degrees a second
    double motor = 0, camera = 0;  // degrees; the camera follows the motor within the play
    double shake = 0;
  };
  AxisState m_axes[2];
  Clock::time_point m_last;
  std::mt19937 m_random;
  std::normal_distribution<double> m_noise{0, 0.004};
};
