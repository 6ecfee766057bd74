// A calibration run's plan and reckoning: pulses on each axis both ways at each speed,
// each about a twentieth of the field of view by what is known so far, and the table
// made of the turns measured. Plain C++: the aiming part sends each pulse and measures
// its turn in the picture.
#pragma once

#include "AimModel.h"

#include <cstddef>
#include <vector>

namespace aim {

class CalibrationRun {
 public:
  struct Pulse {
    Axis axis;
    int speed;          // signed: the sense
    double seconds;
    double plannedDeg;  // the turn expected, signed
  };

  // The steps anew, from the first.
  void Plan();
  bool Done() const { return m_step >= m_steps.size(); }
  Axis CurrentAxis() const { return m_steps[m_step].axis; }
  // The current step's pulse by `table` and the turns measured so far.
  Pulse Next(const Calibration& table, double fovDeg) const;
  // The turn the current pulse made; once a direction's pulses are all measured, its
  // rates, lost time and play go into `table`.
  void Measured(double pulseSeconds, double movedDeg, Calibration& table);

 private:
  struct Step {
    Axis axis;
    Sense sense;
    int speed;
    enum Kind { TakeUp, Rate, Longer } kind;
  };
  struct Sample {
    int speed;
    double seconds, movedDeg;
    Step::Kind kind;
  };
  void EndDirection(Axis axis, Sense sense, Calibration& table) const;

  std::vector<Step> m_steps;
  std::size_t m_step = 0;
  std::vector<Sample> m_samples;  // of the direction under way
};

}  // namespace aim
