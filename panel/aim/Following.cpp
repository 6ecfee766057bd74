#include "Following.h"
#include "FollowingTask.h"

#include "Line.h"
#include "StickAxis.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <unistd.h>

using steering::Axis;

namespace {

constexpr double kZoomAfterS = 0.6;         // a zoom's pictures still come this long after it stops
constexpr double kSearch = 0.03;           // of the width, around where it is expected
constexpr double kWeakSearch = 0.1;        // after a weak match
constexpr double kWeakSearchGrowth = 2;    // of the width a second since weak: 120°/s at the widest
constexpr double kWeakSearchMost = 0.15;   // a search's work grows as its square: 0.2 is ~10 ms
constexpr double kLostSearchGrowth = 0.1;  // of the width a second since lost
constexpr double kLostSearchMost = 0.2;
constexpr double kRatePole = 0.3;          // how much of each new box rate is taken

}  // namespace

Following::Following(Line& line, QObject* parent) : QObject(parent), m_line(line) {
  // Told by the line itself: an axis taken, an operator's start, the line gone.
  connect(&m_line, &Line::axisHeld, this, [this](steering::Source weaker, Axis axis, bool held) {
    if (weaker == steering::Source::Follow && held) AxisTaken(axis);
  });
  connect(&m_line, &Line::interrupted, this, [this](steering::Source s) {
    if (s == steering::Source::Follow) Cancel();
  });
  connect(&m_line, &Line::gone, this, [this] { Cancel(); });
  m_clock.start();
  // A change that waited for its turn is made afresh when it comes: steered by the rate
  // of then, not of when it was asked.
  for (Axis axis : {Axis::Pan, Axis::Tilt})
    m_paced[Index(axis)].emplace([this, axis](int speed) { return Sent(axis, speed); }, [this] {
      if (m_state == State::Tracking) Steer(NowS());
      return m_state == State::Tracking;
    });
  m_guard.setSingleShot(true);
  connect(&m_guard, &QTimer::timeout, this, [this] {
    // No picture measured for this long: the picture has stopped, whatever it says.
    if (m_state == State::Tracking) return BecomeLost(Why::NoPicture);
    if (m_state == State::Lost) End(Outcome::Lost);
  });
  // The tracker and the picture kept as the camera began to turn are the thread's alone.
  struct Kept {
    aim::Tracker tracker;
    aim::Gray ground;
  };
  m_measurer = std::make_unique<aim::LatestWorker<Task, Found>>(
      this, [kept = std::make_shared<Kept>()](Task& t) { return Measure(kept->tracker, kept->ground, t); },
      [this](Found&& f, qint64 us) { Measured(std::move(f), us); }, true);
}

Following::~Following() {
  End(Outcome::Cancelled);
  m_measurer.reset();
}

double Following::NowS() const {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);  // the clock of the pictures' arrival
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// The gimbal says nothing of its zoom, which stays the operator's: the object's size in
// the picture against its size at the lock says how much narrower the view is now.
double Following::FovNow() const {
  const double scale = m_box.width() > 0 ? kBoxSide / m_box.width() : 1;
  return std::clamp(m_table.fov[m_camera] * scale, 0.5, 170.0);
}

double Following::Report::MeasureMs(double fraction) const {
  int total = 0;
  for (int n : measureTenths) total += n;
  const int wanted = std::max(1, int(std::ceil(fraction * total)));
  int seen = 0;
  for (std::size_t i = 0; i < measureTenths.size(); ++i)
    if ((seen += measureTenths[i]) >= wanted) return double(i + 1) / 10;
  return 0;
}

std::optional<QRectF> Following::Box() const {
  if (m_state == State::None) return std::nullopt;
  return m_box;
}

bool Following::LockAt(QPointF at) {
  End(Outcome::Cancelled);
  m_line.Begin(steering::Source::Follow);  // an aim ends: the arbiter's rule
  if (m_latest.isNull() || !m_line.IsOpen()) return false;
  ++m_generation;
  m_state = State::Tracking;
  m_outcome = Outcome::None;
  m_report = Report{};
  m_lockAt = at;
  const double side = kBoxSide, aspect = double(m_latest.width()) / std::max(1, m_latest.height());
  m_box = QRectF(at.x() - side / 2, at.y() - side * aspect / 2, side, side * aspect);
  m_boxRate = {};
  m_weakSince.invalidate();
  for (auto& paced : m_paced) paced->Reset();
  m_guard.start(int(kWeakLongestMs));
  if (m_busy)
    m_lockWaiting = true;  // the lock goes with the next turn of the thread
  else
    Submit(true);
  emit stateChanged();
  return true;
}

void Following::PictureCame(const QImage& picture, qint64 receivedUs) {
  m_latest = picture;
  m_latestUs = receivedUs;
  if (m_state == State::None) return;
  if (m_latest.isNull()) return End(Outcome::PictureLost);
  if (m_busy) {
    m_pictureWaiting = true;
    return;
  }
  Submit(false);
}

void Following::Submit(bool lock) {
  Task t;
  t.generation = m_generation;
  t.picture = m_latest;  // shared, not copied
  t.receivedUs = m_latestUs;
  t.lock = lock;
  t.at = m_lockAt;
  const double dt = std::clamp(t.receivedUs / 1e6 - m_boxAt, 0.0, 0.5);
  const double lostS = m_lostSince.isValid() ? m_lostSince.elapsed() / 1000.0 : 0;
  // Lost, the camera stands: the object, if it went on behind something, went on at its rate.
  t.expected = m_state == State::Lost ? m_lostAt + m_lostRate * lostS : m_box.center() + m_boxRate * dt;
  // A zoom goes on as it went: at a few pictures a second it changes the size by more
  // than the tracker's steps between two.
  t.size = m_box.width() * (m_state == State::Lost ? 1 : std::exp(m_sizeRate * dt));
  // A weak match may be an object that went faster than expected: looked for wider, the
  // more so the longer (at a low frame rate a dash is further on each picture).
  const double weakS = m_weakSince.isValid() ? m_weakSince.elapsed() / 1000.0 : 0;
  t.radius = m_state == State::Lost       ? std::min(kLostSearchMost, kSearch + kLostSearchGrowth * lostS)
             : m_weakSince.isValid()      ? std::min(kWeakSearchMost, kWeakSearch + kWeakSearchGrowth * weakS)
                                          : kSearch;
  t.learn = m_state == State::Tracking;
  t.lost = m_state == State::Lost;
  t.ground = m_state == State::Tracking ? m_ground : Ground::None;
  t.groundFrom = m_groundFrom;
  m_busy = true;
  m_measurer->Submit(std::move(t));
}

void Following::Measured(Found&& found, qint64 us) {
  found.us = us;
  m_busy = false;
  QElapsedTimer busy;
  busy.start();
  Apply(found);
  m_report.longestPictureUs = std::max(m_report.longestPictureUs, busy.nsecsElapsed() / 1000);
  if ((m_pictureWaiting || m_lockWaiting) && m_state != State::None) {
    const bool lock = m_lockWaiting;
    m_pictureWaiting = m_lockWaiting = false;
    if (!m_latest.isNull()) Submit(lock);
    else End(Outcome::PictureLost);
  }
}

void Following::Apply(const Found& f) {
  if (f.generation != m_generation || m_state == State::None) return;
  ++m_report.pictures;
  m_report.longestMeasureUs = std::max(m_report.longestMeasureUs, f.us);
  ++m_report.measureTenths[std::size_t(std::clamp<qint64>(f.us / 100, 0, qint64(m_report.measureTenths.size()) - 1))];
  m_report.lastScore = f.match.score;
  const double nowS = NowS();
  const double takenS = f.receivedUs / 1e6 - kCameraLatencyS;
  const double aspect = double(f.width) / std::max(1, f.height);
  const auto place = [&](const aim::Tracker::Match& m) {
    const QRectF before = m_box;
    const double at = f.receivedUs / 1e6;
    // The operator's zoom as the line has it, and a moment after it (the picture's age).
    if (m_line.Ledger().State(zelk::Motion::Zoom).moving) m_zoomSeenS = nowS;
    const bool zooming = nowS - m_zoomSeenS < kZoomAfterS;
    const double side = m_boxSize.Take(m.size, at, zooming);
    m_box = QRectF(m.x - side / 2, m.y - side * aspect / 2, side, side * aspect);
    const double dt = at - m_boxAt;
    if (dt > 0.005 && dt < 0.5 && !before.isEmpty()) {
      m_boxRate += ((m_box.center() - before.center()) / dt - m_boxRate) * kRatePole;
      // A size goes on changing as it went only under a zoom.
      m_sizeRate = zooming ? m_sizeRate + (std::log(m_box.width() / before.width()) / dt - m_sizeRate) * kRatePole : 0;
    }
    m_boxAt = at;
  };
  const auto measured = [&] {
    for (Axis axis : {Axis::Pan, Axis::Tilt}) {
      const aim::Angles off = aim::PixelToAngles(m_box.center().x() * f.width, m_box.center().y() * f.height, f.width, f.height, FovNow());
      m_axes[Index(axis)].Measured(axis == Axis::Pan ? off.pan : off.tilt, takenS);
    }
  };
  const auto begin = [&](bool again) {
    aim::FollowAxis::Settings s;
    for (Axis axis : {Axis::Pan, Axis::Tilt}) {
      const int i = Index(axis);
      s.backlash = m_table.backlash[i];
      s.delayS = 0.06 + std::max(0.0, m_table.Of(axis, aim::Sense::Positive).lostMs) / 1000;
      m_axes[i].SetSettings(s);
      m_axes[i].Reset(nowS, again ? m_goodRate[i] : 0);
      if (!again) m_goodRate[i] = 0;
      m_paced[i]->Reset();
    }
    m_boxRate = {};
    m_sizeRate = 0;
    m_boxSize.Reset(0);  // the match's size, first
    m_ground = Ground::None;
  };
  m_guard.start(int(m_state == State::Lost ? std::max<qint64>(1, RelockWithinMs() - m_lostSince.elapsed()) : kWeakLongestMs));
  if (f.lock) {
    if (!f.locked) return End(Outcome::Refused);
    ++m_report.locks;
    begin(false);
    m_watching = true;
    place(f.match);
    measured();
    emit changed();
    return;
  }
  const aim::Tracker::Match& m = f.match;
  if (m_state == State::Lost) {
    const QPointF looked = m_lostAt + m_lostRate * (m_lostSince.elapsed() / 1000.0);
    if (looked.x() >= 0 && looked.x() <= 1 && looked.y() >= 0 && looked.y() <= 1) m_box.moveCenter(looked);
    if (m.found && m.score >= kRelock && f.distinct) {
      m_state = State::Tracking;
      m_lostSince.invalidate();
      m_weakSince.invalidate();
      ++m_report.locks;
      begin(true);  // it goes on as it went before it was lost (still watched if it never went)
      place(m);
      measured();
      m_guard.start(int(kWeakLongestMs));
      Steer(nowS);
      emit stateChanged();
    } else if (m_lostSince.elapsed() >= RelockWithinMs()) {
      End(Outcome::Lost);
    }
    return;
  }
  // Found wider after a weak match, it must match as well as a lost object taken again.
  if (m.found && m.score >= (m_weakSince.isValid() ? kRelock : kWeak)) {
    m_weakSince.invalidate();
    place(m);
    measured();
    if (Judge(f)) return;
    // What it did while it was seen well: a half-hidden object's matches (on the post
    // it passes) say little of its rate, and its path while lost is carried on by this.
    if (m.score >= kRelock)
      for (int i : {0, 1}) m_goodRate[i] = m_axes[i].ObjectRate();
  } else if (m.outside) {
    return BecomeLost(Why::Outside);
  } else {
    if (!m_weakSince.isValid()) m_weakSince.start();
    if (m_weakSince.elapsed() >= kWeakLongestMs) return BecomeLost(Why::Weak);
    // Behind something: it is taken to go on as it went, and the box with it.
    const double at = f.receivedUs / 1e6, dt = std::clamp(at - m_boxAt, 0.0, 0.5);
    m_box.translate(m_boxRate * dt);
    m_boxAt = at;
    if (m_box.center().x() < 0 || m_box.center().x() > 1 || m_box.center().y() < 0 || m_box.center().y() > 1) return BecomeLost(Why::Outside);
  }
  Steer(nowS);
  emit changed();
}

bool Following::Judge(const Found& f) {
  if (m_ground == Ground::None || f.ground != m_ground || f.grayWidth <= 0) return false;
  if (f.ground == Ground::Keep) {
    m_groundFrom = m_box.center();
    m_ground = Ground::Against;
    return false;
  }
  const aim::Tracker::Goes goes = aim::Tracker::HowItGoes(f.boxDx, f.boxDy, f.groundShift, f.grayWidth);
  if (goes == aim::Tracker::Goes::Undecided) {
    if (NowS() - m_groundSince > kGroundLongestS) m_ground = Ground::None;  // the camera hardly turns
    return false;
  }
  m_ground = Ground::None;
  if (goes == aim::Tracker::Goes::OwnWay) return false;
  ++m_report.withGround;
  End(Outcome::Refused);
  return true;
}

void Following::Steer(double nowS) {
  if (m_watching) {
    // Gone of its own, and going still: a match that creeps along an edge it sits on has
    // gone a little, at no rate that lasts.
    const auto going = [](const aim::FollowAxis& a) {
      return std::abs(a.Travelled()) >= kStillDeg && std::abs(a.ObjectRate()) >= kStillRate && (a.Travelled() > 0) == (a.ObjectRate() > 0);
    };
    if (!going(m_axes[0]) && !going(m_axes[1])) return;
    m_watching = false;
    for (aim::FollowAxis& a : m_axes) a.StartNow(nowS);
    m_ground = Ground::Keep;
    m_groundSince = nowS;
  }
  for (Axis axis : {Axis::Pan, Axis::Tilt}) {
    const int i = Index(axis);
    const int most = m_table.Of(axis, aim::Sense::Positive).rates.empty() ? 80 : m_table.Of(axis, aim::Sense::Positive).rates.back().speed;
    SendSpeed(axis, aim::SpeedForRate(m_table, axis, m_axes[i].RateAt(nowS), most));
    if (m_state != State::Tracking) return;  // the line refused: ended
  }
}

// Paced as the stick is: a change that comes too soon waits for its turn; the latest wins.
void Following::SendSpeed(Axis axis, int speed) {
  StickSettings pace;
  pace.baud = m_line.Rate();
  m_paced[Index(axis)]->SetSettings(pace);
  m_paced[Index(axis)]->Want(speed);
}

// Its turn come: to the line, and the axis's model told what it was commanded.
bool Following::Sent(Axis axis, int speed) {
  const zelk::Motion motion = zelk::MotionOf(axis);
  if (speed == 0) {
    m_line.Stop(steering::Source::Follow, motion);
  } else if (!m_line.Start(steering::Source::Follow, motion, zelk::SpeedOut(axis, speed))) {
    End(Outcome::Steered);
    return false;
  }
  m_axes[Index(axis)].Commanded(aim::RateOfSpeed(m_table, axis, speed), NowS());
  return true;
}

void Following::BecomeLost(Why why) {
  ++(why == Why::Weak ? m_report.lostWeak : why == Why::Outside ? m_report.lostOutside : m_report.lostStill);
  m_ground = Ground::None;
  m_line.EndSource(steering::Source::Follow);  // each axis it drives, once
  // Where it was, and how fast it went across the picture with the camera standing.
  m_lostAt = m_box.center();
  if (!m_latest.isNull()) {
    const double focal = aim::FocalPixels(m_latest.width(), FovNow());
    const auto across = [&](double degPerS, double size) { return degPerS * M_PI / 180 * focal / size; };
    m_lostRate = QPointF(across(m_goodRate[0], m_latest.width()), across(m_goodRate[1], m_latest.height()));
  } else {
    m_lostRate = {};
  }
  for (auto& paced : m_paced) paced->Reset();
  m_state = State::Lost;
  m_outcome = Outcome::Lost;
  m_lostSince.start();
  m_guard.start(int(RelockWithinMs()));
  emit stateChanged();
}

void Following::AxisTaken(Axis axis) {
  if (m_state == State::None) return;
  m_paced[Index(axis)]->Reset();  // the stronger start replaced the motion
  End(Outcome::Cancelled);
}

void Following::Cancel(Outcome why) { End(why); }

void Following::End(Outcome outcome) {
  if (m_state == State::None) return;
  ++m_generation;  // what the thread still measures is not news
  m_state = State::None;
  m_outcome = outcome;
  m_guard.stop();
  for (auto& paced : m_paced) paced->Reset();
  m_pictureWaiting = m_lockWaiting = false;
  m_line.EndSource(steering::Source::Follow);
  emit stateChanged();
  emit finished();
}
