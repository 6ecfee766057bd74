// Whether the gimbal is under way: a start frame (pan or tilt speed, zoom, focus) on
// an axis until that axis's stop frame, whichever source sent them. The link watches
// its far end more closely while something moves. Plain C++.
#pragma once

#include <string_view>

class MotionWatch {
 public:
  // Takes note of a frame that went out; true while any axis moves.
  bool Sent(std::string_view frame);
  void Reset() { m_moving = 0; }
  bool Moving() const { return m_moving != 0; }

 private:
  unsigned m_moving = 0;  // a bit per axis
};
