// One axis steered at a speed that changes often (a stick, a drag, a follow): each
// change goes out through `send` no sooner than the line's pace allows, and the latest
// change always goes out once its turn comes (a stop is never lost, the line never
// flooded). The pacing is the stick's (StickAxis); the timer its turn waits on is here.
#pragma once

#include "StickAxis.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace steering {

class PacedAxis {
 public:
  // `send`: the speed to the line now (0: the axis's stop); false when the line refused
  // it. `mayGo`: whether a change that waited may go out when its turn comes.
  PacedAxis(std::function<bool(int speed)> send, std::function<bool()> mayGo);
  PacedAxis(const PacedAxis&) = delete;
  PacedAxis& operator=(const PacedAxis&) = delete;

  void SetSettings(const StickSettings& s) { m_stick.SetSettings(s); }
  // A deflection in [-1, 1], shaped by the settings (StickAxis::SpeedFor).
  bool Deflect(double deflection);
  // A speed as it is.
  bool Want(int speed);
  // Remembered, not sent (the line is closed): what the next change starts from.
  void Remember(double deflection);
  // Nothing sent counts any more and nothing waits: the next change goes at once.
  void Reset();
  int Sent() const { return m_stick.Sent(); }
  int Wanted() const { return m_stick.Wanted(); }

 private:
  bool Went(std::optional<int> speed);
  void Serve();

  StickAxis m_stick;
  QElapsedTimer m_clock;
  QTimer m_due;
  std::function<bool(int)> m_send;
  std::function<bool()> m_mayGo;
};

}  // namespace steering
