// Following a moving object: locked where the operator points, found again in each
// picture on a thread of its own, and kept at the centre by pan and tilt at the speeds
// the controller asks, as the weakest source (an aim's place: any other start ends it).
// A match that stays weak half a second, or the object gone out of the picture, stops
// both axes once and looks for it, the camera standing, along its path carried on and
// wider as time goes, for the table's lostSearchS ([aim] lost-search, 5 s).
// Anything else that ends it (the operator, a lost picture, a closed view or port) stops
// each axis it drives once. Nothing waits on the window thread.
#pragma once

#include "AimModel.h"
#include "PacedAxis.h"
#include "Arbiter.h"
#include "FollowControl.h"
#include "LatestWorker.h"
#include "Tracker.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QTimer>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class Line;

class Following : public QObject {
  Q_OBJECT

 public:
  // The pictures are handed to it as they come (PictureCame).
  explicit Following(Line& line, QObject* parent = nullptr);
  ~Following() override;

  enum class State { None, Tracking, Lost };
  // Refused: nothing to follow where it was locked; Steered: the line refused a start (a
  // stronger source holds the axis, or the line is closed).
  enum class Outcome { None, Cancelled, Lost, PictureLost, Refused, Steered };

  // Locks the object at (x, y), fractions of the picture. False with no picture or no
  // line, or where there is nothing to follow (one shade).
  bool LockAt(QPointF at);
  // A new picture, and when it came (the steady clock, NowUs); a null one: the picture
  // is gone (not shown, not playing).
  void PictureCame(const QImage& picture, qint64 receivedUs);
  // The operator, a lost picture, a closed view or port: each axis it drives stops once.
  void Cancel(Outcome why = Outcome::Cancelled);
  // A stronger source took the axis: its start replaced the motion.
  void AxisTaken(steering::Axis axis);

  State Current() const { return m_state; }
  Outcome LastOutcome() const { return m_outcome; }
  // The box as fractions of the picture, while there is one.
  std::optional<QRectF> Box() const;
  void SetTable(const aim::Calibration& table) { m_table = table; }
  void SetCamera(int camera) { m_camera = camera == 1 ? 1 : 0; }

  struct Report {
    int pictures = 0, locks = 0;
    int lostWeak = 0, lostOutside = 0, lostStill = 0;  // lost by a weak match, off the picture, no picture
    int withGround = 0;  // ended as part of what the camera sees go by (Refused)
    double lastScore = -1;
    qint64 longestMeasureUs = 0;  // the tracker's work for one picture, on its thread
    qint64 longestPictureUs = 0;  // the most a picture kept the window thread
    // The tracker's work a picture in tenths of a millisecond, the last holding all
    // longer: bounded however long it follows.
    std::array<int, 400> measureTenths{};
    double MeasureMs(double fraction) const;  // that fraction of the pictures took at most this
  };
  const Report& Last() const { return m_report; }

  // The picture's age when it came to the panel, beyond what is measured: a camera's
  // encoder and network, about.
  static constexpr double kCameraLatencyS = 0.05;
  static constexpr qint64 kWeakLongestMs = 500;
  qint64 RelockWithinMs() const { return qint64(std::clamp(m_table.lostSearchS, 1.0, 30.0) * 1000); }
  static constexpr double kWeak = 0.5;     // a correlation under this is no match
  static constexpr double kRelock = 0.7;   // what a lost object must show to be taken again

 signals:
  void changed();       // the box moved (each picture)
  void stateChanged();  // tracking, lost, ended
  void finished();

 private:
  struct Task;
  struct Found;
  static Found Measure(aim::Tracker& tracker, aim::Gray& ground, const Task& task);
  void Submit(bool lock);
  void Measured(Found&& found, qint64 us);
  void Apply(const Found& found);
  void Steer(double nowS);
  void SendSpeed(steering::Axis axis, int speed);
  bool Sent(steering::Axis axis, int speed);  // false: the line refused (the follow ended)
  enum class Why { Weak, Outside, NoPicture };
  void BecomeLost(Why why);
  void End(Outcome outcome);
  double NowS() const;
  double FovNow() const;

  Line& m_line;
  QImage m_latest;  // the newest picture handed over, while one is shown (shared, not copied)
  qint64 m_latestUs = 0;
  aim::Calibration m_table = aim::Calibration::Defaults();
  int m_camera = 0;
  State m_state = State::None;
  Outcome m_outcome = Outcome::None;
  int m_generation = 0;
  QPointF m_lockAt;
  // The box, in fractions of the picture, and where it moves in the picture a second.
  QRectF m_box;
  QPointF m_boxRate;
  double m_sizeRate = 0;  // how fast the box grows, log a second (the operator's zoom)
  aim::BoxSize m_boxSize;
  double m_zoomSeenS = -100;  // when the line last had the zoom moving
  double m_boxAt = 0;  // s, when m_box was measured
  QPointF m_lostAt, m_lostRate;  // lost: where it was, and where it would go a second
  aim::FollowAxis m_axes[2];
  double m_goodRate[2] = {0, 0};  // the object's rate at its last strong match, degrees a second
  // A new lock first watches, the camera standing: a thing that does not move (a flag,
  // a post, a parked car) is not turned to, whatever the reckoning's errors would make
  // of it; the follow moves once the object has gone kStillDeg of its own and goes on
  // at kStillRate at least.
  bool m_watching = false;
  static constexpr double kStillDeg = 0.3, kStillRate = 0.6;  // degrees, degrees a second
  static constexpr double kBoxSide = 1.0 / 16;  // the box at a lock, of the picture's width
  // Once the camera turns, the picture itself says whether what it follows goes by with
  // everything else or its own way (Tracker::HowItGoes), against the picture kept as it
  // began to turn; by with the ground, it ends as nothing to follow.
  enum class Ground { None, Keep, Against };
  bool Judge(const Found& f);  // true: ended
  Ground m_ground = Ground::None;
  QPointF m_groundFrom;  // the box's centre in the picture kept
  double m_groundSince = 0;
  static constexpr double kGroundLongestS = 5;  // the camera hardly turns: it is not judged
  std::array<std::optional<steering::PacedAxis>, 2> m_paced;
  QTimer m_guard;  // no measure at all for this long: lost, whatever the picture does
  QElapsedTimer m_clock, m_weakSince, m_lostSince;
  Report m_report;

  // The tracker's thread: the tracker is its own; one picture at a time, the newest waits.
  std::unique_ptr<aim::LatestWorker<Task, Found>> m_measurer;
  bool m_busy = false;
  bool m_pictureWaiting = false;
  bool m_lockWaiting = false;
};
