// The window's hold buttons as a source that steers through the line: a press starts
// what its button holds, at the speed chosen in the panel, and its release stops it
// once; a press at speed 0 is the axis's stop. The drift buttons' holds are the drift
// corner's.
#pragma once

#include <functional>
#include <memory>
#include <set>

class DriftCorner;
class HoldWatch;
class Line;
class QComboBox;
class QObject;
class QWidget;

class ButtonsSteering {
 public:
  // `control` finds the window's controls by id; `armed`: presses start holds.
  ButtonsSteering(QWidget& window, std::function<QWidget*(int)> control, std::function<bool()> armed, QComboBox& speed, Line& line,
                  DriftCorner& drift);
  ~ButtonsSteering();  // before the controls it watches

  // The hold under way ends as its release would, once: before a box or a dialog, and
  // when everything the operator steers ends.
  void EndHold();

 private:
  int HoldId(const QObject* o) const;
  void Press(int id);
  void Release(int id);

  std::function<QWidget*(int)> m_control;
  QComboBox& m_speed;
  Line& m_line;
  DriftCorner& m_drift;
  std::unique_ptr<HoldWatch> m_holds;
  std::set<int> m_halted;  // held at speed 0: its one frame went with the press
};
