#include "Aiming.h"

#include "Line.h"

#include <QImage>
#include <memory>
#include <algorithm>
#include <cmath>

using steering::Axis;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kStillFrames = 2;             // frames in a row without motion: settled
constexpr double kStillPixels = 0.3;        // of the measuring picture
constexpr qint64 kSettleFirstMs = 100;      // the mount's own stop takes at least this
constexpr qint64 kSettleLongestMs = 1500;   // measured then anyway
constexpr int kAimLongestMs = 12000;
constexpr int kCalibrationLongestMs = 180000;
constexpr double kCalibrationTurn = 0.05;   // of the field of view, each pulse
constexpr double kTakeUpSeconds = 0.4;
constexpr int kTakeUpSpeed = 6;
// The speed whose two pulses of different lengths tell the time lost: fast enough that
// both move far (small error), slow enough that both stay well within the picture.
constexpr int kLostSpeed = 40;
constexpr double kRefineWeight = 0.3;


// A window half the picture's size around (x, y), kept inside it.
struct Window {
  int x, y, w, h;
};
Window Around(const aim::Gray& g, double x, double y) {
  const int w = std::max(8, g.width / 2), h = std::max(8, g.height / 2);
  return {std::clamp(int(std::lround(x - w / 2.0)), 0, g.width - w), std::clamp(int(std::lround(y - h / 2.0)), 0, g.height - h), w, h};
}

// The point (tx, ty) of `ref` in `now`, looked for around (ex, ey): first with half the
// picture, then with a small window centred on the point itself, as the picture's
// scale differs across it (a pinhole's) and a large window's shift is its centre's.
// `within`: how far from where it is expected the point may be.
bool Find(const aim::Gray& ref, double tx, double ty, const aim::Gray& now, double ex, double ey, double within, double& x, double& y) {
  const Window a = Around(ref, tx, ty), b = Around(now, ex, ey);
  // Where the window's own shift would put the point if it were just where expected.
  const double zeroX = b.x + (tx - a.x), zeroY = b.y + (ty - a.y);
  const aim::Shift coarse = aim::Track(ref, a.x, a.y, now, b.x, b.y, a.w, a.h, within + std::hypot(zeroX - ex, zeroY - ey));
  if (!coarse.found) return false;
  x = b.x + (tx - a.x) + coarse.dx;
  y = b.y + (ty - a.y) + coarse.dy;
  const double room = std::min({48.0, tx, ty, ref.width - tx, ref.height - ty, x, y, now.width - x, now.height - y});
  const int half = int(room) - 1;
  if (half < 12) return true;
  const int ax = int(std::lround(tx)) - half, ay = int(std::lround(ty)) - half;
  const int bx = int(std::lround(x)) - half, by = int(std::lround(y)) - half;
  const aim::Shift fine = aim::Track(ref, ax, ay, now, bx, by, 2 * half, 2 * half);
  if (fine.found && std::hypot(bx + (tx - ax) + fine.dx - x, by + (ty - ay) + fine.dy - y) < half / 2.0) {
    x = bx + (tx - ax) + fine.dx;
    y = by + (ty - ay) + fine.dy;
  }
  return true;
}

// At most about 640 pixels across: fine enough for a tenth of a percent.
aim::Gray GrayOf(const QImage& p) {
  if (p.isNull() || p.format() != QImage::Format_RGB32) return {};
  const int factor = std::max(1, (p.width() + 320) / 640);
  return aim::GrayFrom(p.constBits(), p.width(), p.height(), int(p.bytesPerLine()), factor);
}

}  // namespace

// What the measuring thread is given, and what it finds: copies and shared pictures
// only, nothing of the aim's own state.
struct Aiming::Task {
  enum Kind { Follow, Settle, Point, Turn } kind = Follow;
  int generation = 0;
  QImage picture;                           // made grey there, unless `now` is given
  std::shared_ptr<const aim::Gray> ref, now;
  double tx = 0, ty = 0, planned[2] = {0, 0}, fov = 60, within = 0;
  int axis = 0;                             // Turn: the axis turned
};
struct Aiming::Found {
  Task::Kind kind = Task::Follow;
  int generation = 0;
  std::shared_ptr<const aim::Gray> now;
  bool found = false;
  double dx = 0, dy = 0;  // Follow, Settle: the shift since `ref`
  double x = 0, y = 0;    // Point: where the point is now
  double moved = 0;       // Turn: degrees the axis turned
};

// On the measuring thread: the picture made grey, then what the task asks of it.
Aiming::Found Aiming::Measure(const Task& t) {
  Found f;
  f.kind = t.kind;
  f.generation = t.generation;
  f.now = t.now ? t.now : std::make_shared<const aim::Gray>(GrayOf(t.picture));
  const aim::Gray& now = *f.now;
  if (now.width < 16 || (t.ref && (t.ref->width != now.width || t.ref->height != now.height))) return f;
  switch (t.kind) {
    case Task::Follow:
    case Task::Settle: {
      if (!t.ref) return f;
      const Window w = t.kind == Task::Follow ? Around(*t.ref, t.tx, t.ty) : Around(now, now.width / 2.0, now.height / 2.0);
      const aim::Shift s = aim::Track(*t.ref, w.x, w.y, now, w.x, w.y, w.w, w.h);
      f.found = s.found;
      f.dx = s.dx;
      f.dy = s.dy;
      return f;
    }
    case Task::Point: {
      // The picture before, turned as planned, looks as the one after should: the point
      // is where it is expected, at the scale it has there.
      const aim::Angles before = aim::PixelToAngles(t.tx, t.ty, now.width, now.height, t.fov);
      const double ex = now.width / 2.0 + aim::AngleToOffset(before.pan - t.planned[0], now.width, t.fov);
      const double ey = now.height / 2.0 + aim::AngleToOffset(before.tilt - t.planned[1], now.width, t.fov);
      const aim::Gray turned = aim::Turned(*t.ref, aim::FocalPixels(now.width, t.fov), t.planned[0], t.planned[1]);
      f.found = Find(turned, ex, ey, now, ex, ey, t.within, f.x, f.y) && f.x >= 0 && f.y >= 0 && f.x <= now.width &&
                f.y <= now.height;
      return f;
    }
    case Task::Turn: {
      // What is left between the picture before, turned as planned, and the one after, at
      // the centre, is how far the turn missed the plan (a centre's content moves by
      // -f·tan(turn)).
      const double focal = aim::FocalPixels(now.width, t.fov);
      const aim::Gray turned = aim::Turned(*t.ref, focal, t.planned[0], t.planned[1]);
      const Window c = Around(now, now.width / 2.0, now.height / 2.0);
      const aim::Shift s = aim::Track(turned, c.x, c.y, now, c.x, c.y, c.w, c.h, t.within);
      f.found = s.found;
      f.moved = t.planned[t.axis] - std::atan((t.axis == 0 ? s.dx : s.dy) / focal) * 180 / kPi;
      return f;
    }
  }
  return f;
}

Aiming::Aiming(Line& line, QObject* parent)
    : QObject(parent), m_line(line) {
  m_guard.setSingleShot(true);
  connect(&m_guard, &QTimer::timeout, this, [this] { Finish(m_job == Job::Aim ? Outcome::Missed : Outcome::Lost); });
  m_measurer = std::make_unique<aim::LatestWorker<Task, Found>>(
      this, [](Task& t) { return Measure(t); }, [this](Found&& f, qint64 us) { Measured(std::move(f), us); }, false);
  m_line.Join(this);
}

Aiming::~Aiming() {
  m_line.Leave(this);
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

bool Aiming::Calibrate() {
  if (!Begin(Job::Calibrate)) return false;
  m_steps.clear();
  m_samples.clear();
  for (aim::Axis axis : {aim::Axis::Pan, aim::Axis::Tilt})
    for (aim::Sense sense : {aim::Sense::Positive, aim::Sense::Negative}) {
      m_steps.push_back({axis, sense, kTakeUpSpeed, Step::TakeUp});
      for (int speed : aim::Speeds()) {
        m_steps.push_back({axis, sense, speed, Step::Rate});
        // The slowest moves least within the longest pulse: twice, against the shake.
        if (speed == aim::Speeds().front()) m_steps.push_back({axis, sense, speed, Step::Rate});
        if (speed == kLostSpeed) m_steps.push_back({axis, sense, speed, Step::Longer});
      }
    }
  m_step = 0;
  m_phase = Phase::Following;  // a still picture first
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
        t.axis = m_steps[m_step].axis == aim::Axis::Pan ? 0 : 1;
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

// The calibration's pulses in turn: each about a twentieth of the field of view by what
// is known so far, the slow speeds first.
void Aiming::NextCalibrationStep() {
  if (m_step >= m_steps.size()) return Finish(Outcome::Reached);
  const Step& st = m_steps[m_step];
  const aim::Direction& d = m_table.Of(st.axis, st.sense);
  double rate = d.DegreesPerSecond(st.speed);
  for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it)
    if (it->kind == Step::Rate && it->seconds > 0) {
      rate = std::fabs(it->movedDeg) / it->seconds * st.speed / it->speed;  // at least in proportion
      break;
    }
  double seconds = st.kind == Step::TakeUp ? kTakeUpSeconds : kCalibrationTurn * Fov() / std::max(rate, 0.01);
  if (st.kind == Step::Longer)
    for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it)
      if (it->speed == st.speed && it->kind == Step::Rate) {
        seconds = it->seconds * 2;
        break;
      }
  seconds = std::clamp(seconds, aim::kShortestPulseS, aim::kLongestPulseS);
  const int i = st.axis == aim::Axis::Pan ? 0 : 1;
  m_plannedDeg[0] = m_plannedDeg[1] = 0;
  m_plannedDeg[i] = rate * seconds * (st.sense == aim::Sense::Positive ? 1 : -1);
  m_pulseSpeed[0] = m_pulseSpeed[1] = 0;
  const int speed = st.sense == aim::Sense::Positive ? st.speed : -st.speed;
  if (!Pulse(st.axis, speed, seconds)) return Finish(Outcome::Refused);
  m_phase = Phase::Pulsing;
  emit changed();
}

void Aiming::TurnMeasured(const Found& f) {
  if (!f.found) return Finish(Outcome::Lost);
  const Step st = m_steps[m_step];
  const int i = st.axis == aim::Axis::Pan ? 0 : 1;
  const double moved = f.moved;
  m_samples.push_back({st.speed, m_pulseSeconds[i], moved, st.kind});
  m_ref = f.now;
  ++m_step;
  if (m_step == m_steps.size() || m_steps[m_step].axis != st.axis || m_steps[m_step].sense != st.sense) {
    EndCalibrationDirection(st.axis, st.sense);
    m_samples.clear();
  }
  // A still picture again before the next pulse.
  m_phase = Phase::Following;
  m_tx = m_ref->width / 2.0;
  m_ty = m_ref->height / 2.0;
  emit changed();
}

// The direction's rates from its pulses: two at one speed, of different lengths, tell
// the time a pulse loses to the dead times; the take-up after a reversal tells the play.
void Aiming::EndCalibrationDirection(aim::Axis axis, aim::Sense sense) {
  aim::Direction& d = m_table.Of(axis, sense);
  const Sample* one = nullptr;
  const Sample* two = nullptr;
  const Sample* takeUp = nullptr;
  for (const Sample& s : m_samples) {
    if (s.kind == Step::TakeUp) takeUp = &s;
    if (s.kind == Step::Rate && s.speed == kLostSpeed) one = &s;
    if (s.kind == Step::Longer) two = &s;
  }
  double lost = 0;
  if (one && two && two->seconds > one->seconds + 0.05) {
    const double v = (std::fabs(two->movedDeg) - std::fabs(one->movedDeg)) / (two->seconds - one->seconds);
    if (v > 0) lost = std::clamp(one->seconds - std::fabs(one->movedDeg) / v, -0.2, 0.3);
  }
  d.lostMs = lost * 1000;
  std::vector<aim::Rate> rates;
  for (int speed : aim::Speeds()) {
    double moved = 0, seconds = 0;
    for (const Sample& s : m_samples)
      if (s.kind == Step::Rate && s.speed == speed && s.seconds - lost > 0.05) {
        moved += std::fabs(s.movedDeg);
        seconds += s.seconds - lost;
      }
    if (seconds > 0) rates.push_back({speed, moved / seconds});
  }
  if (!rates.empty()) d.rates = rates;
  // The pulses the other way came first: this direction's take-up began with the play.
  if (sense == aim::Sense::Negative && takeUp) {
    const double expected = d.DegreesPerSecond(kTakeUpSpeed) * (takeUp->seconds - lost);
    m_table.backlash[int(axis)] = std::clamp(expected - std::fabs(takeUp->movedDeg), 0.0, 2.0);
  }
}
