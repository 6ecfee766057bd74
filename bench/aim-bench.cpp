// Aiming by a click, measured against the simulator's truth: a calibration run (its
// degrees a second against the mount's own table), then clicks at random points of the
// picture, each read back as the simulator's true angle once the aim has settled.
//   aim-bench [CLICKS] [SEED] [--uncalibrated]   (the last: clicks on the default table)
#include "BenchSupport.h"
#include "ConfigFolder.h"
#include "Mount.h"
#include "VideoView.h"
#include "ZELKApp.h"
#include "BenchPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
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
  double pan = 0, tilt = 0;
};

// The simulator says where its camera truly points when asked with SIGUSR1.
Truth AskTruth(QProcess& sim) {
  // Starts at zeros, but these are never returned as a reading: a silent simulator leaves
  // TruthLine's text empty after 3 s, sscanf then fills fewer than two fields, and Fail ends the
  // process.
  Truth truth;
  if (std::sscanf(bench::TruthLine(sim).constData(), "truth pan %lf tilt %lf", &truth.pan, &truth.tilt) != 2) Fail("no truth from the simulator");
  return truth;
}

double Deg(double rad) { return rad * 180 / M_PI; }

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication is built, which picks its platform then. A platform the caller
  // has set is kept, so the run can also be watched on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int clicks = argc > 1 ? std::atoi(argv[1]) : 50;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  // Read by position: the flag counts only as the third argument, so CLICKS and SEED have to be
  // given before it.
  const bool calibrate = !(argc > 3 && QByteArray(argv[3]) == "--uncalibrated");
  QTemporaryDir config;
  // Set before the simulator starts and before any settings are loaded, so that the child inherits
  // the same temporary folder and the user's own configuration home is not the one in use.
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QApplication app(argc, argv);
  const bench::HelpersAwaited helpersAwaited;
  const int videoPort = 47700;
  QProcess sim;
  sim.start(QStringLiteral(GIMBAL_SIM), {"--port", "93", "--quiet", "--video-port", QString::number(videoPort)});
  if (!sim.waitForStarted()) Fail("gimbal-sim did not start");
  Spin(1500);
  Silent prompter;
  theApp.Port().SetPortsFolder(settings::PortsFolder());
  GimbalSession session(theApp.Port(), theApp.Traffic());
  OpenPort(session, 93);
  // Declared after the session, so it is destroyed first; the view steers and aims through objects
  // the session hands out.
  std::unique_ptr<VideoView> view(OpenView(prompter, session, QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(videoPort)));
  QElapsedTimer t;
  t.start();
  while (view->Source().CurrentState() != VideoSource::State::Playing && t.elapsed() < 10000) Spin(10);
  if (view->Source().CurrentState() != VideoSource::State::Playing) Fail("no picture");
  Spin(1000);
  Aiming* aiming = &session.Aim();
  // Returns at once when no job is running, and quietly when the limit runs out; whether the job
  // succeeded is read from Last() afterwards.
  const auto wait = [&](int ms) {
    QElapsedTimer w;
    w.start();
    while (aiming->Running() != Aiming::Job::None && w.elapsed() < ms) Spin(5);
  };

  // The calibration run against the mount's own table.
  t.start();
  // OpenView keeps no pointer to the AimOnPicture it makes, so it is looked up among the view's
  // children.
  if (calibrate) view->findChild<AimOnPicture*>()->Calibrate();
  wait(300000);
  std::printf("calibration: %s in %.1f s\n", aiming->Last().outcome == Aiming::Outcome::Reached ? "done" : "NOT done", t.elapsed() / 1000.0);
  const aim::Calibration& table = aiming->Table();
  std::vector<double> rateErrors;
  for (aim::Axis axis : {aim::Axis::Pan, aim::Axis::Tilt})
    for (aim::Sense sense : {aim::Sense::Positive, aim::Sense::Negative}) {
      const aim::Direction& d = table.Of(axis, sense);
      std::printf("  %-10s lost %5.1f ms:", aim::KeyOf(axis, sense).c_str(), d.lostMs);
      for (const aim::Rate& r : d.rates) {
        const int signedSpeed = sense == aim::Sense::Positive ? r.speed : -r.speed;
        const double truth = Mount::DegreesPerSecond(axis == aim::Axis::Pan ? Mount::Pan : Mount::Tilt, signedSpeed);
        // Relative to the truth with its sign, so a rate too fast reads as positive in either
        // sense: 10.2 against 10 and -10.2 against -10 both give +2.0 %.
        const double error = (r.degPerS - truth) / truth;
        rateErrors.push_back(std::fabs(error));
        std::printf("  %d: %.3f (%+.1f %%)", r.speed, r.degPerS, error * 100);
      }
      std::printf("\n");
    }
  std::printf("  backlash pan %.3f°, tilt %.3f° (truth %.3f°); truth lost %lld ms\n", table.backlash[0], table.backlash[1], Mount::kBacklash,
              static_cast<long long>((Mount::kStartDead - Mount::kStopDead).count()));
  std::printf("  degrees a second: median error %.2f %%, largest %.2f %%\n", Percentile(rateErrors, 0.5) * 100,
              Percentile(rateErrors, 1.0) * 100);

  // Clicks at random points; the tilt kept within the panorama.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> across(0.08, 0.92);
  const QSize source = view->Source().SourceSize();
  // The focal length in pixels, from half the width and half the angle: a picture 640 wide gives
  // 320 / tan 30° = 554. It holds only while the camera stays at its widest.
  const double f = (source.width() / 2.0) / std::tan(kSimFov / 2 * M_PI / 180);
  std::vector<double> first, final, ms, pulses, busy, measure;
  int reached = 0;
  for (int i = 0; i < clicks; ++i) {
    Spin(300);
    const Truth before = AskTruth(sim);
    const double fx = across(random);
    // Lands between about 0.18 and 0.82. Both draws are made on each turn, before the tilt is
    // looked at, so the sequence of random numbers depends on the seed alone.
    double fy = 0.12 + across(random) * 0.76;
    // Halving the range leaves about 0.15 to 0.47, which brings the tilt back up; the next line
    // mirrors it with about 0.53 to 0.85. Positive tilt is downwards, as y is in the picture.
    if (before.tilt > 8) fy = 0.12 + (fy - 0.12) * 0.5;  // down already: a point above the middle
    if (before.tilt < -8) fy = 0.5 + (fy - 0.12) * 0.5;
    // The arctangent matters towards the edges: at fx 0.92 and 640 wide, 268.8 / 554 is 25.9°,
    // where a plain share of the 60° would give 25.2°. The same f serves the tilt, which takes the
    // pixels as square.
    const double panTarget = before.pan + Deg(std::atan((fx - 0.5) * source.width() / f));
    const double tiltTarget = before.tilt + Deg(std::atan((fy - 0.5) * source.height() / f));
    if (!aiming->AimAt(QPointF(fx, fy))) Fail("the aim did not start");
    wait(20000);
    const Truth after = AskTruth(sim);
    const Aiming::Report& r = aiming->Last();
    // The worse axis counts, as a share of the whole width's angle: 0.3° off is 0.5 %.
    const double off = std::max(std::fabs(after.pan - panTarget), std::fabs(after.tilt - tiltTarget)) / kSimFov;
    first.push_back(r.firstResidual);
    final.push_back(off);
    ms.push_back(double(r.ms));
    pulses.push_back(r.pulses);
    busy.push_back(double(r.longestPictureUs));
    measure.push_back(double(r.longestMeasureUs));
    reached += r.outcome == Aiming::Outcome::Reached;
    std::printf("  click %2d at (%.2f, %.2f): %d pulse%s, %5.0f ms, first %.2f %%, last %.2f %%, truth off %.2f %% (pan %+.2f, tilt %+.2f)%s\n",
                i + 1, fx, fy, r.pulses, r.pulses == 1 ? " " : "s", double(r.ms), r.firstResidual * 100, r.residual * 100, off * 100,
                (after.pan - panTarget) / kSimFov * 100, (after.tilt - tiltTarget) / kSimFov * 100,
                r.outcome == Aiming::Outcome::Reached ? "" : " (not reached)");
  }
  // With CLICKS at 0 the run ends after the calibration figures.
  if (clicks > 0) {
    std::printf("clicks %d, reached %d\n", clicks, reached);
    std::printf("  after the first pulse (the picture's measure): median %.2f %% of the field of view, p90 %.2f %%\n",
                Percentile(first, 0.5) * 100, Percentile(first, 0.9) * 100);
    std::printf("  at the end (the simulator's truth): median %.2f %%, p90 %.2f %%, largest %.2f %%\n", Percentile(final, 0.5) * 100,
                Percentile(final, 0.9) * 100, Percentile(final, 1.0) * 100);
    std::printf("  click to settled: median %.0f ms, p90 %.0f ms; pulses median %.0f\n", Percentile(ms, 0.5), Percentile(ms, 0.9),
                Percentile(pulses, 0.5));
    std::printf("  the longest a picture kept the window thread, per aim: median %.1f ms, largest %.1f ms\n",
                Percentile(busy, 0.5) / 1000, Percentile(busy, 1.0) / 1000);
    std::printf("  the longest a picture took the measuring thread, per aim: median %.1f ms, largest %.1f ms\n",
                Percentile(measure, 0.5) / 1000, Percentile(measure, 1.0) / 1000);
  }
  sim.kill();
  sim.waitForFinished();
  return 0;
}
