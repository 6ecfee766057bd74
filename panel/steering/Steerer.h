// What steers through the line: the panel's buttons, the picture, the stick, aiming and
// following. Each joins the line, which tells it directly when a stronger source holds
// its axis or lets go, when another source's start ends its job (the arbiter's rules),
// and when the line is gone. Nothing of this passes through a window.
#pragma once

#include "Arbiter.h"

namespace steering {

class Steerer {
 public:
  // The source it steers as.
  virtual Source Steers() const = 0;
  // A stronger source holds `axis` now (held), or has let go of it.
  virtual void AxisHeld(Axis axis, bool held) = 0;
  // Another source's start has ended what this one was doing (Arbiter::Interrupts).
  virtual void Interrupted() {}
  // The line is closed or lost: what was under way is over, its stops gone with it.
  virtual void LineGone() {}

 protected:
  ~Steerer() = default;
};

}  // namespace steering
