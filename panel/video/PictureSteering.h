// Steering on the picture: a drag with the left button pans and tilts at a speed in
// proportion to how far it has gone from where it began (full speed at a quarter of
// the picture's width, a dead zone around the start, right and down positive as the
// buttons, paced as the stick is); the arrow keys hold to move at the speed chosen in
// the panel; the wheel zooms in pulses. Every start goes through the arbiter as the
// picture's, so a button held in the panel wins and every start has one stop. A motion
// a stronger source took over is over: only a new press (or a new drag) starts it
// again, never the stronger one letting go.
#pragma once

#include "Arbiter.h"
#include "Arbiter.h"
#include "PacedAxis.h"

#include <QObject>
#include <array>
#include <optional>

class Line;

class PictureSteering : public QObject {
  Q_OBJECT

 public:
  explicit PictureSteering(Line& line, QObject* parent = nullptr);

  // The drag's distance from where it began, in quarters of the picture's width.
  void Drag(double x, double y);
  // The drag ends (let go, left the picture, focus lost, Esc, the picture lost).
  void EndDrag();
  // An arrow key: sign -1 left/up, +1 right/down; auto-repeat is not a press.
  void Key(steering::Axis axis, int sign, bool down);
  // Whatever took the keys' releases away (the focus gone, the view hidden): every
  // key's motion stops once.
  void EndKeys();
  // The wheel: steps > 0 zoom in, < 0 out, each a short pulse whose stop the line's
  // port writes when it is due; a turn within it lengthens it.
  void Zoom(int steps);
  // Everything stops once (the view closes, the picture is lost, Esc).
  void EndAll();
  // The arbiter's word: a stronger source holds the axis now (the picture's motion there
  // is over), or has let go of it (nothing starts again by itself).
  void AxisHeld(steering::Axis axis, bool held);
  // The line is gone: nothing is driven any more.
  void LineGone();

  bool Dragging() const { return m_dragging; }
  static constexpr int kZoomPulseMs = 150;

 private:
  struct AxisState {
    std::optional<steering::PacedAxis> paced;
    int keySign = 0;
    double deflection = 0;  // what the drag or a key asks now
    bool held = false;  // a stronger source has it
    bool taken = false;  // taken over during this drag: the drag is over on this axis
  };
  void Deflect(steering::Axis axis, double deflection);
  bool SendSpeed(steering::Axis axis, int speed);
  StickSettings SettingsNow() const;

  Line& m_line;
  std::array<AxisState, 2> m_axes;
  bool m_dragging = false;
};
