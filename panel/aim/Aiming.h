// Aiming by a click on the picture: the clicked point is turned to the centre by one
// pulse per axis, timed by the port thread, then the picture is watched until it stands
// still, the point is found again in it, and up to three corrections follow while it is
// more than half a percent of the field of view off. A calibration run measures the
// mount's table the same way. Any input of the operator, a lost picture or a closed
// port ends it at once, each axis with its one stop; nothing waits on the window thread.
#pragma once

#include "AimModel.h"
#include "CalibrationRun.h"
#include "Arbiter.h"
#include "ImageShift.h"
#include "LatestWorker.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Line;

class Aiming : public QObject {
  Q_OBJECT

 public:
  // The pulses go through the line as the aim's, the weakest source; the pictures are
  // handed to it as they come (PictureCame).
  explicit Aiming(Line& line, QObject* parent = nullptr);
  enum class Job { None, Aim, Calibrate };
  enum class Outcome { None, Reached, Missed, Cancelled, Lost, Refused };

  ~Aiming() override;

  // A new picture has come; a null one: the picture is gone (not shown, not playing).
  void PictureCame(const QImage& picture);

  // The point at (x, y), fractions of the picture, to the centre. False when there is no
  // picture or the axes are driven by the operator.
  bool AimAt(QPointF at);
  // Measures the table: pulses on each axis both ways at each speed. False as AimAt.
  bool Calibrate();
  // The operator did something, the picture is gone, the port closes: everything stops once.
  void Cancel();
  // A stronger source has started on the axis: its start replaced the pulse.
  void AxisTaken(steering::Axis axis);

  Job Running() const { return m_job; }
  // Where the point aimed at is now, as fractions of the picture, while aiming.
  std::optional<QPointF> Marker() const;
  const aim::Calibration& Table() const { return m_table; }
  void SetTable(const aim::Calibration& table) {
    m_table = table;
    m_refined = false;
  }
  // Aims have refined the table since it was set.
  bool Refined() const { return m_refined; }
  void SetCamera(int camera) { m_camera = camera == 1 ? 1 : 0; }
  double Fov() const { return m_table.fov[m_camera]; }

  // The last aim, for the status line, the bench and the tests: offsets in fractions of
  // the picture's width.
  struct Report {
    Outcome outcome = Outcome::None;
    int pulses = 0;
    double firstResidual = -1, residual = -1;
    qint64 ms = 0;
    qint64 longestPictureUs = 0;  // the longest a picture kept the window thread
    qint64 longestMeasureUs = 0;  // the longest a picture took the measuring thread
  };
  const Report& Last() const { return m_report; }

  // Of the field of view: half a percent, less what the measuring itself may miss by.
  static constexpr double kTolerance = 0.004;
  static constexpr int kCorrections = 3;

 signals:
  void changed();
  void finished();

 private:
  enum class Phase { Idle, Following, Pulsing, Settling };
  struct Task;
  struct Found;
  static Found Measure(const Task& task);  // on the measuring thread
  void Submit(Task task);
  void Measured(Found found, qint64 measuredUs);
  void Watch();
  void Apply(Found found);
  void Note(const QElapsedTimer& busy);
  bool Begin(Job job);
  void Finish(Outcome outcome);
  void Move(double panDeg, double tiltDeg);
  bool Pulse(steering::Axis axis, int speed, double seconds);
  void PulseEnded(int generation, steering::Axis axis);
  void PointFound(const Found& found);
  void TurnMeasured(const Found& found);
  void NextCalibrationStep();

  Line& m_line;
  QImage m_latest;  // the newest picture handed over, while one is shown (shared, not copied)
  aim::Calibration m_table = aim::Calibration::Defaults();
  bool m_refined = false;
  int m_camera = 0;
  Job m_job = Job::None;
  Phase m_phase = Phase::Idle;
  int m_generation = 0;          // pulses of an earlier job are not news
  bool m_pulsing[2] = {false, false};
  bool m_driven[2] = {false, false};
  std::optional<aim::Sense> m_lastSense[2];  // where each axis last turned, when known
  // The picture the point is known in, and the one before (settling); shared with the
  // measuring thread, never changed once made.
  std::shared_ptr<const aim::Gray> m_ref, m_last;
  double m_tx = 0, m_ty = 0;     // the point in m_ref (its pixels)
  double m_fx = 0, m_fy = 0;     // the point as clicked, fractions of the picture
  double m_plannedDeg[2] = {0, 0};
  double m_pulseSeconds[2] = {0, 0};
  int m_pulseSpeed[2] = {0, 0};
  bool m_reversing[2] = {false, false};
  int m_still = 0;
  QElapsedTimer m_sinceStop, m_sinceStart;
  QTimer m_guard;                // an aim or a settling that takes too long gives up
  Report m_report;
  aim::CalibrationRun m_calibration;
  // The measuring thread: the picture work (a few milliseconds a picture) stays off the
  // window thread; one task at a time, a newer picture waits for it.
  std::unique_ptr<aim::LatestWorker<Task, Found>> m_measurer;
  bool m_busy = false;          // a task is out (window thread)
  bool m_pictureWaiting = false;
};
