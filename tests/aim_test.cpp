// Aiming in numbers: pixel to angle to pulse, the table as zelk.conf keeps it, finding
// a picture's shift, and the simulated mount the aim is measured against. Plain C++.
#include "AimModel.h"
#include "CalibrationRun.h"
#include "ImageShift.h"
#include "Mount.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using aim::Axis;

// A textured picture (smoothed noise), and the same seen shifted by (dx, dy).
aim::Gray Texture(int w, int h, double dx, double dy, unsigned seed = 3) {
  std::mt19937 random(seed);
  const int big = 1024;
  std::vector<float> base(std::size_t(big) * big);
  for (float& v : base) v = float(random() % 256);
  // A blur, so that a fraction of a pixel of shift shows.
  std::vector<float> soft(base.size());
  for (int y = 1; y < big - 1; ++y)
    for (int x = 1; x < big - 1; ++x) {
      float s = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) s += base[std::size_t(y + j) * big + std::size_t(x + i)];
      soft[std::size_t(y) * big + std::size_t(x)] = s / 9;
    }
  aim::Gray g;
  g.width = w;
  g.height = h;
  g.px.resize(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // What sits at (x, y) here sat at (x - dx, y - dy) before: bilinear.
      const double sx = x - dx + 300, sy = y - dy + 300;
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      const auto at = [&](int xx, int yy) { return double(soft[std::size_t(yy) * big + std::size_t(xx)]); };
      g.px[std::size_t(y) * w + std::size_t(x)] = float((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                                        fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1)));
    }
  return g;
}

struct Pixel {
  const char* name;
  double x, y, fov;
  double pan, tilt;  // degrees
};
class PixelToAngle : public testing::TestWithParam<Pixel> {};
TEST_P(PixelToAngle, IsTheAtanOfTheOffsetOverTheFocalLength) {
  const Pixel& p = GetParam();
  const aim::Angles a = aim::PixelToAngles(p.x, p.y, 640, 360, p.fov);
  EXPECT_NEAR(a.pan, p.pan, 0.01);
  EXPECT_NEAR(a.tilt, p.tilt, 0.01);
  EXPECT_NEAR(aim::AngleToOffset(a.pan, 640, p.fov), p.x - 320, 1e-6);
}
INSTANTIATE_TEST_SUITE_P(Aim, PixelToAngle,
                         testing::Values(Pixel{"centre", 320, 180, 60, 0, 0}, Pixel{"right edge", 640, 180, 60, 30, 0},
                                         Pixel{"left edge", 0, 180, 60, -30, 0},
                                         // Half way out is more than half the angle: not in proportion.
                                         Pixel{"half way right", 480, 180, 60, 16.102, 0},
                                         Pixel{"down, same focal length", 320, 360, 60, 0, 17.992},
                                         Pixel{"up left, zoomed in", 160, 90, 10, -2.505, -1.4095}),
                         RowName<Pixel>);

// The sim's mount in numbers, so that rows read as a real table would.
aim::Calibration Table() {
  aim::Calibration c = aim::Calibration::Defaults();
  for (auto* d : {&c.Of(Axis::Pan, aim::Sense::Positive), &c.Of(Axis::Pan, aim::Sense::Negative)}) {
    d->rates = {{2, 0.616}, {6, 1.944}, {16, 5.824}, {40, 18.4}, {80, 49.6}};
    d->lostMs = 20;
  }
  c.backlash[0] = 0.2;
  return c;
}

struct PulseRow {
  const char* name;
  double deg;
  bool reversing;
  int speed;
  double seconds;
};
class PulsePlan : public testing::TestWithParam<PulseRow> {};
TEST_P(PulsePlan, TheFastestSpeedWhosePulseIsLongEnough) {
  const PulseRow& r = GetParam();
  const aim::Pulse p = aim::Plan(Table(), Axis::Pan, r.deg, r.reversing, 0.2);
  EXPECT_EQ(p.speed, r.speed);
  EXPECT_NEAR(p.seconds, r.seconds, 0.001);
}
INSTANTIATE_TEST_SUITE_P(
    Aim, PulsePlan,
    testing::Values(PulseRow{"far right", 25, false, 80, 25 / 49.6 + 0.02}, PulseRow{"ten left", -10, false, -40, 10 / 18.4 + 0.02},
                    PulseRow{"three", 3, false, 16, 3 / 5.824 + 0.02}, PulseRow{"one", 1, false, 6, 1 / 1.944 + 0.02},
                    PulseRow{"a little: the slowest, short", 0.25, false, 2, 0.25 / 0.616 + 0.02},
                    PulseRow{"a reversal takes up the play", 1, true, 6, 1.2 / 1.944 + 0.02},
                    PulseRow{"below the least: none", 0.1, false, 0, 0},
                    PulseRow{"never longer than two seconds", 300, false, 80, 2.0}),
    RowName<PulseRow>);

TEST(AimTable, ReadsAndWritesItsRows) {
  aim::Direction d;
  ASSERT_TRUE(aim::ReadRates("2:0.616 6:1.944 16:5.8", d));
  EXPECT_EQ(d.rates.size(), 3u);
  EXPECT_DOUBLE_EQ(d.DegreesPerSecond(6), 1.944);
  EXPECT_EQ(aim::RatesText(d), "2:0.616 6:1.944 16:5.8");
  for (const char* bad : {"", "2", "2:", "2:x", "0:1", "128:1", "6:1 2:1", "2:-1", "2:1e9", "2:1 2:3", "2:1junk"})
    EXPECT_FALSE(aim::ReadRates(bad, d)) << bad;
  EXPECT_EQ(d.rates.size(), 3u);  // a refused text changes nothing
}

TEST(AimTable, AMeasuredPulseMovesItsRate) {
  aim::Calibration c = Table();
  aim::Refine(c, Axis::Pan, 16, 1.02, 6.6, 0.5);  // 6.6° in a second: faster than 5.824
  EXPECT_NEAR(c.Of(Axis::Pan, aim::Sense::Positive).DegreesPerSecond(16), (5.824 + 6.6) / 2, 1e-9);
  aim::Refine(c, Axis::Pan, -16, 1.02, 3, 0.5);  // went the other way: nothing to learn
  EXPECT_DOUBLE_EQ(c.Of(Axis::Pan, aim::Sense::Negative).DegreesPerSecond(16), 5.824);
}

struct ShiftRow {
  const char* name;
  double dx, dy;
};
class PictureShift : public testing::TestWithParam<ShiftRow> {};
TEST_P(PictureShift, IsFoundToAFractionOfAPixel) {
  const ShiftRow& r = GetParam();
  const aim::Gray a = Texture(400, 224, 0, 0), b = Texture(400, 224, r.dx, r.dy);
  const aim::Shift s = aim::Track(a, 100, 56, b, 100, 56, 200, 112);
  ASSERT_TRUE(s.found);
  EXPECT_NEAR(s.dx, r.dx, 0.15);
  EXPECT_NEAR(s.dy, r.dy, 0.15);
}
INSTANTIATE_TEST_SUITE_P(Aim, PictureShift,
                         testing::Values(ShiftRow{"still", 0, 0}, ShiftRow{"a fraction", 0.4, -0.3}, ShiftRow{"right and up", 23.6, -11.2},
                                         ShiftRow{"far left", -80.3, 4.5}),
                         RowName<ShiftRow>);

TEST(PictureShift, AWindowLookedForWhereThePulseShouldHaveTakenIt) {
  // 150 pixels is beyond half a window: found only where it is expected.
  const aim::Gray a = Texture(400, 224, 0, 0), b = Texture(400, 224, -150.5, 0);
  const aim::Shift s = aim::Track(a, 180, 56, b, 30, 56, 200, 112);
  ASSERT_TRUE(s.found);
  EXPECT_NEAR(30 - 180 + s.dx, -150.5, 0.15);
}

TEST(PictureShift, AnotherPictureIsNotFound) {
  const aim::Gray a = Texture(400, 224, 0, 0, 3), b = Texture(400, 224, 0, 0, 4);
  EXPECT_FALSE(aim::Track(a, 100, 56, b, 100, 56, 200, 112).found);
  EXPECT_FALSE(aim::Track(a, 300, 56, b, 100, 56, 200, 112).found);  // a window outside the picture
}

// The simulated mount: a pulse turns it by its rate over the pulse less what the dead
// times take, and a reversal first takes up the play.
TEST(SimulatedMount, MovesAsItsTableSays) {
  Mount m;
  auto t = Mount::Clock::now();
  const auto step = [&](int ms) {
    t += std::chrono::milliseconds(ms);
    m.Advance(t);
  };
  m.Command(Mount::Pan, 40, t);
  step(1000);
  m.Command(Mount::Pan, 0, t);
  step(1000);
  // The camera starts in the middle of its play: the first turn takes up half of it, a
  // reversal all of it.
  const double lost = std::chrono::duration<double>(Mount::kStartDead - Mount::kStopDead).count();
  const double right = Mount::DegreesPerSecond(Mount::Pan, 40) * (1 - lost);
  EXPECT_NEAR(m.Angle(Mount::Pan), right - Mount::kBacklash / 2, 0.03);
  m.Command(Mount::Pan, -40, t);
  step(1000);
  m.Command(Mount::Pan, 0, t);
  step(1000);
  const double left = Mount::DegreesPerSecond(Mount::Pan, -40) * (1 - lost);
  EXPECT_NEAR(m.Angle(Mount::Pan), right - left + Mount::kBacklash / 2, 0.03);
  EXPECT_NEAR(Mount::DegreesPerSecond(Mount::Tilt, 40) / Mount::DegreesPerSecond(Mount::Pan, 40), 0.8, 1e-9);
  EXPECT_GT(Mount::DegreesPerSecond(Mount::Pan, 80) / 80, 1.5 * Mount::DegreesPerSecond(Mount::Pan, 2) / 2);  // out of proportion
}

}  // namespace

// A calibration run against the simulated mount: each pulse it plans is sent, the turn
// the mount made is handed back, and the table it reckons is the mount's within a few
// percent at every speed both ways, its play included.
TEST(Calibration, ARunFindsTheMountsTable) {
  Mount m;
  auto t = Mount::Clock::now();
  const auto advance = [&](double seconds) {
    for (double s = 0; s < seconds; s += 0.005) m.Advance(t += std::chrono::microseconds(5000));
  };
  aim::Calibration table = aim::Calibration::Defaults();
  aim::CalibrationRun run;
  run.Plan();
  int pulses = 0;
  while (!run.Done() && pulses < 200) {
    const aim::CalibrationRun::Pulse p = run.Next(table, table.fov[0]);
    const Mount::Axis axis = p.axis == aim::Axis::Pan ? Mount::Pan : Mount::Tilt;
    EXPECT_GE(p.seconds, aim::kShortestPulseS);
    EXPECT_LE(p.seconds, aim::kLongestPulseS);
    const double before = m.Angle(axis);
    m.Command(axis, p.speed, t);
    advance(p.seconds);
    m.Command(axis, 0, t);
    advance(1.0);  // stood still again
    run.Measured(p.seconds, m.Angle(axis) - before, table);
    ++pulses;
  }
  ASSERT_TRUE(run.Done());
  for (aim::Axis axis : {aim::Axis::Pan, aim::Axis::Tilt})
    for (aim::Sense sense : {aim::Sense::Negative, aim::Sense::Positive})
      for (int speed : aim::Speeds()) {
        const double truth = std::fabs(Mount::DegreesPerSecond(axis == aim::Axis::Pan ? Mount::Pan : Mount::Tilt,
                                                               sense == aim::Sense::Positive ? speed : -speed));
        EXPECT_NEAR(table.Of(axis, sense).DegreesPerSecond(speed) / truth, 1.0, 0.05)
            << aim::KeyOf(axis, sense) << " at " << speed;
      }
  EXPECT_NEAR(table.backlash[int(aim::Axis::Pan)], Mount::kBacklash, 0.05);
}
