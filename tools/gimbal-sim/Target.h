// A thing moving across the simulated camera's panorama, for following it: a box of a
// few degrees with a look of its own, on a path (straight on, turning, stopping and
// going), optionally passing behind a post. Its true place is a function of time alone,
// so the picture and the truth the simulator prints cannot disagree.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

struct TargetOptions {
  std::string path;        // empty: no target; "straight", "turn", "stop"
  double speed = 2;        // degrees a second
  double startPan = 0, startTilt = 0;
  bool wait = false;       // stands where it starts until told to go (SIGUSR2)
  bool post = false;       // a post in front, at postPan, that hides it for half a second
  double postPan = 10;
  double dashAfter = -1;   // seconds after it goes: from then on far faster than the mount
};

class Target {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kWidth = 5, kHeight = 4;  // degrees at any zoom: it is far away
  static constexpr double kDashSpeed = 90;          // degrees a second

  explicit Target(const TargetOptions& o);
  bool Present() const { return !m_o.path.empty(); }

  struct Place {
    double pan = 0, tilt = 0;  // degrees, right and down positive, as the camera's
    bool hidden = false;       // told to hide (SIGUSR2 once it goes)
  };
  Place At(Clock::time_point t) const;
  // The post's edges in pan (degrees), when there is one: wide enough that the box is
  // wholly behind it for half a second at its speed.
  bool Post(double& from, double& to) const;
  // SIGUSR2: the first makes a waiting target go; each later one hides or shows it.
  void Signal(Clock::time_point at);

 private:
  TargetOptions m_o;
  mutable std::mutex m_mutex;
  bool m_going;
  Clock::time_point m_since;
  bool m_hidden = false;
};
