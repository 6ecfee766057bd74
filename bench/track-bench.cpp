// Following a moving object, measured against the simulator's truth: the object is
// locked at the centre, set going, and the camera's true angle is read against the
// object's ten times a second; then, with --dash, it runs out of the picture faster
// than the mount can turn, and the time from its leaving to both axes standing at the
// far end is taken. The window thread's turns are timed standing, following, and with
// the camera turned the same way by hand.
//   track-bench [--path straight|turn|stop] [--speed DEG_PER_S] [--seconds N] [--post]
//               [--size WxH] [--fps N] [--dash] [--zoom] [--background N] [--panel-cpus LIST] [--sim-cpus LIST]
// With --background N, N Shift+clicks on places that are not the object (sky, ground,
// posts) instead: how many were taken, and what the taken ones did.
#include "BenchSupport.h"
#include "ConfigFolder.h"
#include "Line.h"
#include "Tracker.h"
#include "Motion.h"
#include "VideoView.h"
#include "ZELKApp.h"
#include "BenchPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using bench::Fail;
using bench::OpenPort;
using bench::OpenView;
using bench::kSimFov;
using bench::Percentile;
using bench::Silent;
using bench::Spin;

struct Truth {
  double pan = 0, tilt = 0, zoom = 1, targetPan = 0, targetTilt = 0;
  int panSpeed = 0, tiltSpeed = 0;
};

Truth AskTruth(QProcess& sim) {
  const QByteArray got = bench::TruthLine(sim);
  Truth truth;
  if (std::sscanf(got.constData(), "truth pan %lf tilt %lf zoom %lf target %lf %lf speeds %d %d", &truth.pan, &truth.tilt, &truth.zoom,
                  &truth.targetPan, &truth.targetTilt, &truth.panSpeed, &truth.tiltSpeed) != 7)
    Fail("no truth from the simulator");
  return truth;
}

// The object's distance from the picture's centre, as a fraction of the field of view as
// the zoom makes it.
double Off(const Truth& t) { return std::hypot(std::remainder(t.targetPan - t.pan, 360.0), t.targetTilt - t.tilt) * t.zoom / kSimFov; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QString path = QStringLiteral("straight"), size = QStringLiteral("640x360");
  double speed = 2, seconds = 30;
  int fps = 30, background = 0;
  bool post = false, dash = false, zoom = false;
  // Cores as taskset(1) lists: the panel with its helper on some, the simulator (whose
  // encoder is the camera's, never on the operator's machine) on others.
  QString panelCpus, simCpus;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a = argv[i];
    const auto next = [&] { return i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString(); };
    if (a == "--path") path = next();
    else if (a == "--speed") speed = next().toDouble();
    else if (a == "--seconds") seconds = next().toDouble();
    else if (a == "--size") size = next();
    else if (a == "--fps") fps = next().toInt();
    else if (a == "--post") post = true;
    else if (a == "--dash") dash = true;
    else if (a == "--zoom") zoom = true;
    else if (a == "--background") background = next().toInt();
    else if (a == "--panel-cpus") panelCpus = next();
    else if (a == "--sim-cpus") simCpus = next();
    else Fail("usage: track-bench [--path straight|turn|stop] [--speed D] [--seconds N] [--post] [--size WxH] [--fps N] [--dash] "
              "[--zoom] [--background N] [--panel-cpus LIST] [--sim-cpus LIST]");
  }
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  if (!panelCpus.isEmpty()) {
    QProcess taskset;
    taskset.start(QStringLiteral("taskset"), {"-pc", panelCpus, QString::number(::getpid())});
    if (!taskset.waitForFinished() || taskset.exitCode() != 0) Fail("taskset refused --panel-cpus");
  }
  QApplication app(argc, argv);
  const bench::HelpersAwaited helpersAwaited;
  const int videoPort = 47710;
  QStringList simArgs{"--port", "94", "--quiet", "--video-port", QString::number(videoPort), "--video-size", size, "--video-fps",
                      QString::number(fps), "--target", path, "--target-speed", QString::number(speed), "--target-wait"};
  // The post where the object is halfway through the run.
  if (post) simArgs << "--target-post" << QString::number(speed * seconds / 2);
  if (dash) simArgs << "--target-dash" << QString::number(seconds);
  QProcess sim;
  if (simCpus.isEmpty()) sim.start(QStringLiteral(GIMBAL_SIM), simArgs);
  else sim.start(QStringLiteral("taskset"), QStringList{"-c", simCpus, QStringLiteral(GIMBAL_SIM)} + simArgs);  // taskset becomes it
  if (!sim.waitForStarted()) Fail("gimbal-sim did not start");
  Spin(1500);
  Silent prompter;
  theApp.Port().SetPortsFolder(settings::PortsFolder());
  GimbalSession session(theApp.Port(), theApp.Traffic());
  OpenPort(session, 94);
  std::unique_ptr<VideoView> view(OpenView(prompter, session, QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(videoPort)));
  QElapsedTimer t;
  t.start();
  while (view->Source().CurrentState() != VideoSource::State::Playing && t.elapsed() < 10000) Spin(10);
  if (view->Source().CurrentState() != VideoSource::State::Playing) Fail("no picture");

  // The window thread's turns: the longest gap of a 2 ms timer, before and while following.
  std::vector<double> gaps;  // ms late, each beat
  QElapsedTimer gap;
  gap.start();
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    gaps.push_back(std::max(0.0, gap.nsecsElapsed() / 1e6 - 2));
    gap.start();
  });
  beat.start(2);
  Spin(3000);
  const std::vector<double> idleGaps = std::move(gaps);
  gaps.clear();

  Following* following = &session.Follow();
  if (background > 0) {
    std::srand(12345);
    int taken = 0, movedFast = 0, endedWithGround = 0;
    double longestS = 0, longestMovedS = 0;
    int fastest = 0;
    for (int n = 0; n < background; ++n) {
      const Truth before = AskTruth(sim);
      // Where the object stands in the picture now; a place at least two of its boxes away.
      const double ox = 0.5 + std::remainder(before.targetPan - before.pan, 360.0) * before.zoom / kSimFov;
      const double oy = 0.5 + (before.targetTilt - before.tilt) * before.zoom / kSimFov * 16 / 9;
      QPointF at;
      do at = QPointF(0.06 + 0.88 * std::rand() / RAND_MAX, 0.1 + 0.8 * std::rand() / RAND_MAX);
      while (std::abs(at.x() - ox) < 0.15 && std::abs(at.y() - oy) < 0.25);
      aim::Tracker::Distinct d;
      if (const QImage& p = view->Source().Picture(); !p.isNull() && p.format() == QImage::Format_RGB32) {
        const int factor = std::max(1, int(std::lround(p.width() / 320.0)));
        const aim::Gray g = aim::GrayFrom(p.constBits(), p.width(), p.height(), int(p.bytesPerLine()), factor);
        d = aim::Tracker::DistinctnessAt(g, at.x() * g.width, at.y() * g.height, g.width / 16.0);
      }
      if (std::getenv("TRACK_BENCH_SHOTS")) {
        QImage shot = view->Source().Picture().copy();
        const int side = shot.width() / 16;
        for (int k = -side / 2; k <= side / 2; ++k)
          for (const QPoint p : {QPoint(int(at.x() * shot.width()) + k, int(at.y() * shot.height()) - side / 2),
                                 QPoint(int(at.x() * shot.width()) + k, int(at.y() * shot.height()) + side / 2),
                                 QPoint(int(at.x() * shot.width()) - side / 2, int(at.y() * shot.height()) + k),
                                 QPoint(int(at.x() * shot.width()) + side / 2, int(at.y() * shot.height()) + k)})
            if (shot.rect().contains(p)) shot.setPixel(p, qRgb(255, 0, 255));
        shot.save(QStringLiteral("%1/click%2.png").arg(qEnvironmentVariable("TRACK_BENCH_SHOTS")).arg(n));
      }
      following->LockAt(at);
      QElapsedTimer held;
      held.start();
      int most = 0;
      qint64 movingFrom = -1, movingTo = -1;  // the first and last sample with a speed
      while (held.elapsed() < 3000 && following->Current() != Following::State::None) {
        Spin(100);
        const Truth t = AskTruth(sim);
        most = std::max({most, std::abs(t.panSpeed), std::abs(t.tiltSpeed)});
        if (t.panSpeed || t.tiltSpeed) {
          if (movingFrom < 0) movingFrom = held.elapsed();
          movingTo = held.elapsed();
        }
      }
      const double movedS = movingFrom < 0 ? 0 : (movingTo - movingFrom) / 1000.0;
      longestMovedS = std::max(longestMovedS, movedS);
      const bool wasTaken = following->Last().locks > 0;
      taken += wasTaken;
      movedFast += most > 20;
      fastest = std::max(fastest, most);
      if (wasTaken) longestS = std::max(longestS, held.elapsed() / 1000.0);
      const bool withGround = following->Last().withGround > 0;
      endedWithGround += withGround;
      std::printf("  %2d at (%.2f, %.2f), contrast %.1f, alike %.2f: %s, fastest %d, moving for %.1f s%s\n", n, at.x(), at.y(), d.contrast, d.alike,
                  wasTaken ? "TAKEN" : "refused", most, movedS, withGround ? ", ended: goes by with the ground" : "");
      following->Cancel();
      Spin(300);
    }
    std::printf("background: %d Shift+clicks, %d taken, %d moved faster than 20, the fastest %d, the longest taken %.1f s, the longest moving %.1f s, "
                "%d ended as going by with the ground\n",
                background, taken, movedFast, fastest, longestS, longestMovedS, endedWithGround);
    sim.kill();
    sim.waitForFinished();
    return 0;
  }
  if (const QImage& p = view->Source().Picture(); !p.isNull() && p.format() == QImage::Format_RGB32) {
    const int factor = std::max(1, int(std::lround(p.width() / 320.0)));
    const aim::Gray g = aim::GrayFrom(p.constBits(), p.width(), p.height(), int(p.bytesPerLine()), factor);
    const aim::Tracker::Distinct d = aim::Tracker::DistinctnessAt(g, g.width / 2.0, g.height / 2.0, g.width / 16.0);
    std::printf("  the object: contrast %.1f, alike %.2f\n", d.contrast, d.alike);
  }
  if (!following->LockAt(QPointF(0.5, 0.5))) Fail("the lock did not start");
  Spin(300);
  if (following->Current() != Following::State::Tracking) Fail("not locked");
  ::kill(static_cast<pid_t>(sim.processId()), SIGUSR2);  // it goes
  gaps.clear();
  gap.start();
  std::vector<double> off, offAfterPost;
  std::vector<Truth> samples;  // for the same motion by hand after
  QElapsedTimer run;
  run.start();
  int lostAt = -1;
  // --zoom: the operator zooms in for 1.5 s at a third of the run, out at two thirds.
  Line& line = session.TheLine();
  int zoomed = 0;
  // A long run says each minute how the box's size and the frames sent went: a follow
  // that lasts an hour keeps both flat.
  const double lockedWidth = following->Box() ? following->Box()->width() : 0;
  double smallestBox = 1e9, largestBox = 0;
  int minute = 0, changesThisMinute = 0, lastPan = 0, lastTilt = 0;
  std::vector<int> changesPerMinute;
  while (run.elapsed() < seconds * 1000) {
    if (zoom && zoomed < 4 && run.elapsed() >= seconds * 1000 * (zoomed < 2 ? 1 : 2) / 3 + (zoomed % 2) * 1500) {
      if (zoomed % 2) line.Stop(steering::Source::Buttons, zelk::Motion::Zoom);
      else line.Start(steering::Source::Buttons, zelk::Motion::Zoom, zelk::Out(zoomed < 2 ? zelk::FrameId::ZoomIn : zelk::FrameId::ZoomOut));
      ++zoomed;
    }
    Spin(100);
    const Truth truth = AskTruth(sim);
    changesThisMinute += (truth.panSpeed != lastPan) + (truth.tiltSpeed != lastTilt);
    lastPan = truth.panSpeed;
    lastTilt = truth.tiltSpeed;
    if (const auto box = following->Box(); box && lockedWidth > 0 && following->Current() == Following::State::Tracking) {
      smallestBox = std::min(smallestBox, box->width() / lockedWidth);
      largestBox = std::max(largestBox, box->width() / lockedWidth);
    }
    if (seconds >= 120 && run.elapsed() >= (minute + 1) * 60000) {
      ++minute;
      changesPerMinute.push_back(changesThisMinute);
      const auto box = following->Box();
      std::printf("  minute %d: box %.2f of its size at the lock (%.2f…%.2f so far), %d speed changes, %s, off %.2f %%\n", minute,
                  box && lockedWidth > 0 ? box->width() / lockedWidth : 0.0, smallestBox, largestBox, changesThisMinute,
                  following->Current() == Following::State::Tracking ? "tracking" : "NOT tracking", Off(truth) * 100);
      std::fflush(stdout);
      changesThisMinute = 0;
    }
    if (samples.size() > 600) samples.erase(samples.begin() + 100);  // the replay needs the first 10 s only
    samples.push_back(truth);
    off.push_back(Off(truth));
    if (post && run.elapsed() > seconds * 1000 / 2 + 2000) offAfterPost.push_back(Off(truth));
    if (following->Current() != Following::State::Tracking && lostAt < 0) lostAt = int(run.elapsed());
  }
  const Following::Report r = following->Last();
  if (!changesPerMinute.empty()) {
    const std::size_t half = changesPerMinute.size() / 2;
    double first = 0, last = 0;
    for (std::size_t i = 0; i < changesPerMinute.size(); ++i) (i < half ? first : last) += changesPerMinute[i];
    std::printf("  box %.2f…%.2f of its size at the lock; speed changes a minute: %.0f in the first half, %.0f in the second\n", smallestBox,
                largestBox, half ? first / double(half) : 0.0, last / double(changesPerMinute.size() - half));
  }
  std::printf("track %s at %.1f °/s, %s at %d a second, %.0f s%s%s\n", qPrintable(path), speed, qPrintable(size), fps, seconds,
              post ? ", a post halfway" : "", zoom ? ", zoomed in and out" : "");
  std::printf("  centring error by the truth (of the field of view): median %.2f %%, p95 %.2f %%, largest %.2f %% (%zu samples)\n",
              Percentile(off, 0.5) * 100, Percentile(off, 0.95) * 100, Percentile(off, 1) * 100, off.size());
  if (post)
    std::printf("  from 2 s after the post on: median %.2f %%, p95 %.2f %%; locks %d\n", Percentile(offAfterPost, 0.5) * 100,
                Percentile(offAfterPost, 0.95) * 100, r.locks);
  std::printf("  state at the end: %s%s\n", following->Current() == Following::State::Tracking ? "tracking" : "NOT tracking",
              lostAt >= 0 ? qPrintable(QStringLiteral(" (left tracking at %1 s)").arg(lostAt / 1000.0)) : "");
  std::printf("  the tracker per picture on its thread: p50 %.1f ms, p95 %.1f ms, longest %.2f ms over %d pictures\n", r.MeasureMs(0.5),
              r.MeasureMs(0.95), r.longestMeasureUs / 1000.0, r.pictures);
  const std::vector<double> followGaps = std::move(gaps);
  std::vector<double> handGaps;
  if (!dash) {
    // The same turns by hand, no follow: what a turning camera costs the machine (the
    // simulator's encoder, the decoder, the painting) apart from what the follow costs.
    following->Cancel();
    Spin(300);
    const std::size_t replay = std::min<std::size_t>(samples.size(), 100);  // 10 s
    int sent[2] = {0, 0};
    gaps.clear();
    gap.start();
    for (std::size_t i = 0; i < replay; ++i) {
      const int want[2] = {samples[i].panSpeed, samples[i].tiltSpeed};
      for (int k : {0, 1}) {
        if (want[k] == sent[k]) continue;
        const steering::Axis axis = k == 0 ? steering::Axis::Pan : steering::Axis::Tilt;
        if (want[k] == 0) line.Stop(steering::Source::Buttons, zelk::MotionOf(axis));
        else line.Start(steering::Source::Buttons, zelk::MotionOf(axis), zelk::SpeedOut(axis, want[k]));
        sent[k] = want[k];
      }
      Spin(100);
      AskTruth(sim);  // as often as while following
    }
    handGaps = std::move(gaps);
    line.EndSource(steering::Source::Buttons);
  }
  std::printf("  the window thread, late beats of a 2 ms timer: p99 %.1f ms, longest %.1f ms standing; p99 %.1f ms, longest %.1f ms "
              "while following",
              Percentile(idleGaps, 0.99), Percentile(idleGaps, 1), Percentile(followGaps, 0.99), Percentile(followGaps, 1));
  if (!handGaps.empty())
    std::printf("; p99 %.1f ms, longest %.1f ms turned the same by hand", Percentile(handGaps, 0.99), Percentile(handGaps, 1));
  std::printf("; a picture's own work for the follow at most %.2f ms\n", r.longestPictureUs / 1000.0);

  if (dash) {
    // It runs off now: from its centre's leaving the picture to both speeds 0 at the far end.
    QElapsedTimer d;
    d.start();
    qint64 leftMs = -1, stoppedMs = -1;
    const Truth atDash = AskTruth(sim);
    Truth atLeft = atDash;
    while (d.elapsed() < 5000 && (stoppedMs < 0 || leftMs < 0)) {
      const Truth truth = AskTruth(sim);
      const double across = std::abs(std::remainder(truth.targetPan - truth.pan, 360.0));
      if (leftMs < 0 && across > kSimFov / 2) {
        leftMs = d.elapsed();
        atLeft = truth;
      }
      if (truth.panSpeed == 0 && truth.tiltSpeed == 0) stoppedMs = d.elapsed();
      Spin(5);
    }
    // How far the camera turned after the object had gone: the follow's swing behind a
    // dash, in degrees of the true camera (the mount's coasting in it too).
    Spin(500);
    const Truth still = AskTruth(sim);
    const auto swing = [&](const Truth& from) { return std::hypot(std::remainder(still.pan - from.pan, 360.0), still.tilt - from.tilt); };
    std::printf("  dash: the camera turned %.2f° from the dash's start, %.2f° after the object's centre left the picture\n", swing(atDash),
                swing(atLeft));
    const Following::Report& lost = following->Last();
    std::printf("  dash: its centre left the picture at %lld ms, both axes stood at the far end at %lld ms (%+lld ms; lost by a weak match %d, "
                "off the picture %d; state %s)\n",
                static_cast<long long>(leftMs), static_cast<long long>(stoppedMs), static_cast<long long>(stoppedMs - leftMs), lost.lostWeak,
                lost.lostOutside,
                following->Current() == Following::State::Lost ? "lost" : following->Current() == Following::State::None ? "ended" : "tracking");
  }
  following->Cancel();
  Spin(200);
  sim.kill();
  sim.waitForFinished();
  return 0;
}
