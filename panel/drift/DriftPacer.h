// Drift correction paced by the gimbal's replies. A press of a drift button, or a tick
// of its hold timer, sends only a read and raises a request; the next drift-value reply
// serves the request with the step frame and sends a read after it, so that the value
// shown is the one after the step. A reply sends at most one step, a first step wins
// over a repeat, and a request with no reply simply waits for a later one (a poll's,
// or after the release). The kind of the waiting step is shared by both directions:
// when both wait, the reply serves drift + and drift - finds no kind left, so it gets
// only the read. That is also why the read after a drift + step waits until drift -
// has had its turn within the same reply.
//
// Events in, orders out (frames to send, timers to start or stop): the window forwards
// and executes. Plain C++.
#pragma once

#include "Catalogue.h"
#include "Resource.h"  // the timers' intervals

#include <vector>

namespace drift {

enum class Side { Plus, Minus };
enum class Timer { Plus, Minus, Poll };

struct Order {
  enum class Kind { Send, Start, Stop };
  Kind kind;
  zelk::FrameId frame = zelk::FrameId::DriftRead;  // Send
  Timer timer = Timer::Poll;                       // Start, Stop
  int ms = 0;                                      // Start
  bool operator==(const Order& o) const {
    return kind == o.kind && (kind == Kind::Send ? frame == o.frame : timer == o.timer && ms == o.ms);
  }
};
using Orders = std::vector<Order>;

inline Order Send(zelk::FrameId f) { return {Order::Kind::Send, f}; }
inline Order Start(Timer t, int ms) { return {Order::Kind::Start, zelk::FrameId::DriftRead, t, ms}; }
inline Order Stop(Timer t) { return {Order::Kind::Stop, zelk::FrameId::DriftRead, t, 0}; }

class DriftPacer {
 public:
  Orders Press(Side side);
  Orders Release(Side side);
  // A timer's tick; with polling off nothing is polled and a held button repeats nothing.
  Orders Tick(Timer timer, bool polling);
  Orders DriftReply();
  // The lock button restarts the poll's wait.
  Orders Lock();
  // The debug mode switch: its two frames in turn.
  Orders ModeSwitch();

 private:
  bool& Pending(Side s) { return s == Side::Plus ? m_plusPending : m_minusPending; }
  void ServeStep(Side side, Orders& out);

  bool m_plusPending = false;   // a drift + step waits for the next reply
  bool m_minusPending = false;  // a drift - step waits for the next reply
  bool m_firstStep = false;     // the waiting step is the first of a press
  bool m_repeatStep = false;    // the waiting step is a repeat of a hold
  bool m_fastRepeat = false;    // the hold timer has gone from 600 to 200 ms
  bool m_modeToggled = false;   // the next mode switch sends the second frame
};

}  // namespace drift
