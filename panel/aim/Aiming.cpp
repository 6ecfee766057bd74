#include "Aiming.h"
#include "AimingTask.h"

#include "Line.h"

#include <QImage>
#include <memory>
#include <algorithm>
#include <cmath>

using steering::Axis;

namespace {

constexpr int kStillFrames = 2;             // frames in a row without motion: settled
constexpr double kStillPixels = 0.3;        // of the measuring picture
constexpr qint64 kSettleFirstMs = 100;      // the mount's own stop takes at least this
constexpr qint64 kSettleLongestMs = 1500;   // measured then anyway
constexpr int kAimLongestMs = 12000;
constexpr int kCalibrationLongestMs = 180000;
constexpr double kRefineWeight = 0.3;

}  // namespace

Aiming::Aiming(Line& line, QObject* parent)
    : QObject(parent), m_line(line) {
  m_guard.setSingleShot(true);
  connect(&m_guard, &QTimer::timeout, this, [this] { Finish(m_job == Job::Aim ? Outcome::Missed : Outcome::Lost); });
  m_measurer = std::make_unique<aim::LatestWorker<Task, Found>>(
      this, [](Task& t) { return Measure(t); }, [this](Found&& f, qint64 us) { Measured(std::move(f), us); }, false);
  // Told by the line itself: an axis taken, an operator's start, the line gone.
  connect(&m_line, &Line::axisHeld, this, [this](steering::Source weaker, Axis axis, bool held) {
    if (weaker == steering::Source::Aim && held) AxisTaken(axis);
  });
  connect(&m_line, &Line::interrupted, this, [this](steering::Source s) {
    if (s == steering::Source::Aim) Cancel();
  });
  connect(&m_line, &Line::gone, this, [this] { Cancel(); });
}

Aiming::~Aiming() {
  Cancel();
  m_measurer.reset();  // joined before the rest goes: a result for an aim that has ended is dropped
}

void Aiming::Submit(Task task) {
  task.generation = m_generation;
  task.fov = Fov();
  m_busy = true;
  m_measurer->Submit(std::move(task));
}

std::optional<QPointF> Aiming::Marker() const {
  if (m_job != Job::Aim) return std::nullopt;
  if (!m_ref || m_ref->width < 1) return QPointF(m_fx, m_fy);
  return QPointF(m_tx / m_ref->width, m_ty / m_ref->height);
}

bool Aiming::Begin(Job job) {
  Cancel();
  m_line.Begin(steering::Source::Aim);  // a follow ends: it would move the picture measured
  if (m_latest.isNull()) return false;
  m_job = job;
  m_ref.reset();
  m_last.reset();
  m_still = 0;
  m_report = Report{};
  m_sinceStart.start();
  m_guard.start(job == Job::Aim ? kAimLongestMs : kCalibrationLongestMs);
  return true;
}

bool Aiming::AimAt(QPointF at) {
  if (!Begin(Job::Aim)) return false;
  m_fx = std::clamp(at.x(), 0.0, 1.0);
  m_fy = std::clamp(at.y(), 0.0, 1.0);
  // The picture clicked may be older than the mount's place: the point is followed in
  // the pictures that come after it until they stand still, and aimed from there.
  m_phase = Phase::Following;
  emit changed();
  return true;
}

void Aiming::Cancel() {
  if (m_job != Job::None) Finish(Outcome::Cancelled);
}

void Aiming::AxisTaken(Axis axis) {
  const int i = Index(axis);
  if (m_pulsing[i]) m_line.DropPulse(zelk::MotionOf(axis));  // the stronger start replaced the motion: no stop
  m_pulsing[i] = false;
  m_lastSense[i].reset();
  Cancel();
}

void Aiming::Finish(Outcome outcome) {
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    const int i = Index(axis);
    if (m_pulsing[i]) {
      m_line.EndPulseNow(zelk::MotionOf(axis));
      m_line.Released(steering::Source::Aim, axis);
      m_pulsing[i] = false;
      m_lastSense[i].reset();  // stopped part way: where the play is is not known
    }
  }
  ++m_generation;
  m_guard.stop();
  m_report.outcome = outcome;
  m_report.ms = m_sinceStart.isValid() ? m_sinceStart.elapsed() : 0;
  if (outcome == Outcome::Reached && m_job == Job::Calibrate) m_table.calibrated = true;
  m_job = Job::None;
  m_phase = Phase::Idle;
  emit changed();
  emit finished();
}

bool Aiming::Pulse(Axis axis, int speed, double seconds) {
  const int i = Index(axis);
  seconds = std::clamp(seconds, 0.001, aim::kLongestPulseS);
  if (!m_line.Claim(steering::Source::Aim, axis)) return false;
  const int generation = m_generation;
  if (!m_line.Pulse(steering::Source::Aim, zelk::MotionOf(axis), zelk::SpeedOut(axis, speed), seconds,
                    [this, generation, axis] { PulseEnded(generation, axis); })) {
    m_line.Released(steering::Source::Aim, axis);
    return false;
  }
  m_pulsing[i] = true;
  m_pulseSpeed[i] = speed;
  m_pulseSeconds[i] = seconds;
  return true;
}

void Aiming::PulseEnded(int generation, Axis axis) {
  if (generation != m_generation) return;  // a job that ended meanwhile
  const int i = Index(axis);
  if (!m_pulsing[i]) return;
  m_pulsing[i] = false;
  m_line.Released(steering::Source::Aim, axis);
  m_lastSense[i] = m_pulseSpeed[i] > 0 ? aim::Sense::Positive : aim::Sense::Negative;
  if (m_pulsing[0] || m_pulsing[1]) return;
  m_phase = Phase::Settling;
  m_sinceStop.start();
  m_still = 0;
  m_last.reset();
}

// Both axes at once toward the point; an axis already close enough is left alone.
void Aiming::Move(double panDeg, double tiltDeg) {
  const double least = 0.7 * kTolerance * Fov();
  const double deg[2] = {panDeg, tiltDeg};
  aim::Pulse plan[2];
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    const int i = Index(axis);
    const auto want = deg[i] > 0 ? aim::Sense::Positive : aim::Sense::Negative;
    m_reversing[i] = m_lastSense[i] && *m_lastSense[i] != want;
    plan[i] = aim::Plan(m_table, axis, deg[i], m_reversing[i], least);
    m_plannedDeg[i] = plan[i].speed != 0 ? deg[i] : 0;
    m_pulseSpeed[i] = 0;
  }
  if (plan[0].speed == 0 && plan[1].speed == 0) return Finish(Outcome::Reached);
  ++m_report.pulses;
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    const int i = Index(axis);
    if (plan[i].speed != 0 && !Pulse(axis, plan[i].speed, plan[i].seconds)) return Finish(Outcome::Refused);
  }
  m_phase = Phase::Pulsing;
  emit changed();
}

// A picture for the measuring thread, when it is free and the aim is watching; the
// window thread only hands it over.
void Aiming::PictureCame(const QImage& picture) {
  m_latest = picture;
  Watch();
}

void Aiming::Watch() {
  if (m_job == Job::None) return;
  if (m_latest.isNull()) return Finish(Outcome::Lost);
  if (m_phase == Phase::Pulsing) return;
  if (m_busy) {
    m_pictureWaiting = true;  // the newest is taken when the thread is free
    return;
  }
  QElapsedTimer busy;
  busy.start();
  Task t;
  t.kind = m_phase == Phase::Following ? Task::Follow : Task::Settle;
  t.picture = m_latest;  // shared, not copied
  t.ref = m_phase == Phase::Following ? m_ref : m_last;
  t.tx = m_tx;
  t.ty = m_ty;
  Submit(std::move(t));
  Note(busy);
}

void Aiming::Note(const QElapsedTimer& busy) {
  m_report.longestPictureUs = std::max(m_report.longestPictureUs, busy.nsecsElapsed() / 1000);
}

// Back on the window thread: what a picture showed.
void Aiming::Measured(Found f, qint64 measuredUs) {
  m_busy = false;
  m_report.longestMeasureUs = std::max(m_report.longestMeasureUs, measuredUs);
  QElapsedTimer busy;
  busy.start();
  if (f.generation == m_generation && m_job != Job::None) Apply(std::move(f));
  Note(busy);
  if (m_pictureWaiting && !m_busy) {
    m_pictureWaiting = false;
    Watch();
  }
}

void Aiming::Apply(Found f) {
  const aim::Gray& now = *f.now;
  if (now.width < 16 || (m_ref && (now.width != m_ref->width || now.height != m_ref->height)))
    return Finish(Outcome::Lost);  // the view was resized
  switch (f.kind) {
    case Task::Follow: {
      if (!m_ref) {  // the first picture: the point as clicked
        m_ref = f.now;
        m_tx = m_fx * now.width;
        m_ty = m_fy * now.height;
        if (m_job == Job::Calibrate) {
          m_tx = now.width / 2.0;
          m_ty = now.height / 2.0;
        }
        return;
      }
      if (!f.found) {
        m_still = 0;
        return;
      }
      m_tx += f.dx;
      m_ty += f.dy;
      m_ref = f.now;
      m_still = std::hypot(f.dx, f.dy) < kStillPixels ? m_still + 1 : 0;
      emit changed();
      if (m_still < kStillFrames) return;
      m_still = 0;
      if (m_job == Job::Calibrate) return NextCalibrationStep();
      const aim::Angles at = aim::PixelToAngles(m_tx, m_ty, now.width, now.height, Fov());
      return Move(at.pan, at.tilt);
    }
    case Task::Settle: {
      // The pictures after the stop, until they stand still.
      if (m_last && m_sinceStop.elapsed() >= kSettleFirstMs)
        m_still = f.found && std::hypot(f.dx, f.dy) < kStillPixels ? m_still + 1 : 0;
      m_last = f.now;
      if (m_still < kStillFrames && m_sinceStop.elapsed() < kSettleLongestMs) return;
      m_still = 0;
      Task t;
      t.kind = m_job == Job::Aim ? Task::Point : Task::Turn;
      t.now = f.now;
      t.ref = m_ref;
      t.tx = m_tx;
      t.ty = m_ty;
      t.planned[0] = m_plannedDeg[0];
      t.planned[1] = m_plannedDeg[1];
      if (m_job == Job::Aim) {
        // The table may be off by part of the move (more before a calibration), never by
        // much less than a few percent of the picture.
        const double planned = std::hypot(aim::AngleToOffset(m_plannedDeg[0], now.width, Fov()),
                                          aim::AngleToOffset(m_plannedDeg[1], now.width, Fov()));
        t.within = std::max(0.06 * now.width, (m_table.calibrated ? 0.25 : 0.5) * planned);
      } else {
        t.axis = Index(m_calibration.CurrentAxis());
        t.within = 0.06 * now.width + 0.5 * std::fabs(aim::AngleToOffset(m_plannedDeg[t.axis], now.width, Fov()));
      }
      return Submit(std::move(t));
    }
    case Task::Point:
      return PointFound(f);
    case Task::Turn:
      return TurnMeasured(f);
  }
}

// Where the point is now: what the mount did refines its table; close enough ends it,
// else a correction.
void Aiming::PointFound(const Found& f) {
  if (!f.found) return Finish(Outcome::Lost);
  const aim::Gray& now = *f.now;
  const aim::Angles before = aim::PixelToAngles(m_tx, m_ty, now.width, now.height, Fov());
  const aim::Angles after = aim::PixelToAngles(f.x, f.y, now.width, now.height, Fov());
  const double moved[2] = {before.pan - after.pan, before.tilt - after.tilt};
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    const int i = Index(axis);
    // A reversal spends part of the pulse on the play: it says nothing about the rate.
    if (m_pulseSpeed[i] != 0 && !m_reversing[i]) {
      aim::Refine(m_table, axis, m_pulseSpeed[i], m_pulseSeconds[i], moved[i], kRefineWeight);
      m_refined = true;
    }
  }
  m_ref = f.now;
  m_tx = f.x;
  m_ty = f.y;
  const double off = std::max(std::fabs(f.x - now.width / 2.0), std::fabs(f.y - now.height / 2.0)) / now.width;
  if (m_report.firstResidual < 0) m_report.firstResidual = off;
  m_report.residual = off;
  emit changed();
  if (off <= kTolerance) return Finish(Outcome::Reached);
  if (m_report.pulses > kCorrections) return Finish(Outcome::Missed);
  Move(after.pan, after.tilt);
}

// The calibration: the run plans each pulse and reckons the table; here they are sent
// and their turns measured, a still picture before each.
bool Aiming::Calibrate() {
  if (!Begin(Job::Calibrate)) return false;
  m_calibration.Plan();
  m_phase = Phase::Following;  // a still picture first
  emit changed();
  return true;
}

void Aiming::NextCalibrationStep() {
  if (m_calibration.Done()) return Finish(Outcome::Reached);
  const aim::CalibrationRun::Pulse p = m_calibration.Next(m_table, Fov());
  m_plannedDeg[0] = m_plannedDeg[1] = 0;
  m_plannedDeg[Index(p.axis)] = p.plannedDeg;
  m_pulseSpeed[0] = m_pulseSpeed[1] = 0;
  if (!Pulse(p.axis, p.speed, p.seconds)) return Finish(Outcome::Refused);
  m_phase = Phase::Pulsing;
  emit changed();
}

void Aiming::TurnMeasured(const Found& f) {
  if (!f.found) return Finish(Outcome::Lost);
  m_calibration.Measured(m_pulseSeconds[Index(m_calibration.CurrentAxis())], f.moved, m_table);
  m_ref = f.now;
  // A still picture again before the next pulse.
  m_phase = Phase::Following;
  m_tx = m_ref->width / 2.0;
  m_ty = m_ref->height / 2.0;
  emit changed();
}
