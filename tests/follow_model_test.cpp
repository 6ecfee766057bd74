// Following in numbers: the tracker on pictures made here (an object over a background,
// each moving its own way, growing as a zoom makes it), and the controller closed over
// the simulated mount, with a picture's age and a table that is not the mount's own.
// Plain C++.
#include "FollowControl.h"
#include "Mount.h"
#include "RowName.h"
#include "Tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <random>

namespace {

// Smoothed noise, `size` a side, to be sampled anywhere (wrapping).
struct Texture {
  int size = 256;
  std::vector<float> px;
  explicit Texture(unsigned seed) : px(std::size_t(size) * size) {
    std::mt19937 random(seed);
    std::vector<float> base(px.size());
    for (float& v : base) v = float(random() % 256);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        float s = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) s += base[std::size_t((y + j + size) % size) * size + std::size_t((x + i + size) % size)];
        px[std::size_t(y) * size + std::size_t(x)] = s / 9;
      }
  }
  float At(double x, double y) const {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const auto p = [&](int xx, int yy) { return double(px[std::size_t(((yy % size) + size) % size) * size + std::size_t(((xx % size) + size) % size)]); };
    return float((1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) + fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1)));
  }
};

// 320×180: the background shifted by (bx, by); the object, a square of `side` pixels,
// centred at (ox, oy), unless hidden.
aim::Gray Scene(const Texture& background, const Texture& object, double bx, double by, double ox, double oy, double side, bool hidden = false) {
  aim::Gray g;
  g.width = 320;
  g.height = 180;
  g.px.resize(std::size_t(g.width) * g.height);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const double u = (x + 0.5 - ox) / side, v = (y + 0.5 - oy) / side;  // -0.5…0.5 across the object
      const bool on = !hidden && std::abs(u) < 0.5 && std::abs(v) < 0.5;
      g.px[std::size_t(y) * g.width + std::size_t(x)] = on ? object.At(u * 24 + 100, v * 24 + 100) * 1.2f : background.At(x - bx, y - by);
    }
  return g;
}

TEST(Tracker, FollowsAnObjectThatMovesAndGrowsOverABackgroundThatMovesOtherwise) {
  const Texture background(5), object(9);
  aim::Tracker tracker;
  double ox = 160, oy = 90, side = 28;
  ASSERT_TRUE(tracker.Lock(Scene(background, object, 0, 0, ox, oy, side), ox, oy, 20));
  for (int frame = 1; frame <= 40; ++frame) {
    ox += 1.3;
    oy -= 0.6;
    side *= 1.01;  // a zoom in: 49 % larger by the end
    const aim::Gray g = Scene(background, object, -2.0 * frame, 0.5 * frame, ox, oy, side);
    const aim::Tracker::Match m = tracker.Find(g, ox - 1.3, oy + 0.6, 10, true);
    ASSERT_TRUE(m.found) << "frame " << frame;
    EXPECT_NEAR(m.x, ox, 0.6) << "frame " << frame;
    EXPECT_NEAR(m.y, oy, 0.6) << "frame " << frame;
    EXPECT_GT(m.score, 0.8) << "frame " << frame;
  }
  EXPECT_NEAR(tracker.Size() / 20, side / 28, 0.08);  // the box grew with it
  // Behind something: the background alone matches weakly.
  const aim::Tracker::Match hidden = tracker.Find(Scene(background, object, -82, 20.5, ox, oy, side, true), ox, oy, 10, true);
  EXPECT_LT(hidden.score, 0.5);
  // And a weak match taught nothing: it is found again as it was.
  const aim::Tracker::Match again = tracker.Find(Scene(background, object, -82, 20.5, ox + 2, oy, side), ox, oy, 10, true);
  EXPECT_NEAR(again.x, ox + 2, 0.6);
  EXPECT_GT(again.score, 0.8);
}

// What is learnt stays like what was locked. An object sliding behind a post changes
// its look a little each picture, each match still good; learning every one, the look
// became the post's, and the post was followed while the object walked on. Here the
// box's contents turn slowly into a post: the look learns the first of it, not the end.
TEST(Tracker, LearnsOnlyWhatStaysLikeWhatWasLocked) {
  const Texture background(5), object(9);
  const auto scene = [&](double post) {  // 0: the object; 1: a dark post on grey where it was
    aim::Gray g = Scene(background, object, 0, 0, 160, 90, 22);
    for (int y = 79; y < 101; ++y)
      for (int x = 149; x < 171; ++x) {
        float& p = g.px[std::size_t(y) * g.width + std::size_t(x)];
        p = float((1 - post) * p + post * (std::abs(x - 160) < 3 ? 20 : 140));
      }
    return g;
  };
  aim::Tracker tracker;
  ASSERT_TRUE(tracker.Lock(scene(0), 160, 90, 20));
  for (int frame = 1; frame <= 200; ++frame) tracker.Find(scene(frame / 200.0), 160, 90, 2, true);
  aim::Tracker copy = tracker;
  EXPECT_LT(copy.Find(scene(1), 160, 90, 2, false).score, 0.7);  // the post is not what it follows
  EXPECT_GT(tracker.Find(scene(0), 160, 90, 2, false).score, 0.8);  // the object is
}

// A fast zoom seen at a few pictures a second grows the object by more than the
// tracker's steps between two: told the size the zoom's rate makes it, it keeps it;
// left to the size it had, it falls behind and the match fails.
TEST(Tracker, KeepsAnObjectThatGrowsFasterThanItsStepsWhenToldTheSize) {
  const Texture background(5), object(9);
  for (bool told : {true, false}) {
    aim::Tracker tracker;
    double side = 20;
    ASSERT_TRUE(tracker.Lock(Scene(background, object, 0, 0, 160, 90, side), 160, 90, side));
    int weak = 0;
    for (int frame = 1; frame <= 8; ++frame) {
      side *= 1.12;
      const aim::Tracker::Match m = tracker.Find(Scene(background, object, 0, 0, 160, 90, side), 160, 90, 6, true, 0.8, told ? side : 0);
      if (!m.found || m.score < 0.7) ++weak;
      if (told) {
        EXPECT_NEAR(m.size / side, 1, 0.06) << "frame " << frame;
      }
    }
    if (told) {
      EXPECT_EQ(weak, 0);
    } else {
      EXPECT_GT(weak, 0) << "a size left as it was should have fallen behind";
    }
  }
}

TEST(Tracker, RefusesNothingToFollowAndABoxOutside) {
  aim::Gray flat;
  flat.width = 320;
  flat.height = 180;
  flat.px.assign(std::size_t(320) * 180, 100.f);
  aim::Tracker tracker;
  EXPECT_FALSE(tracker.Lock(flat, 160, 90, 20));
  const Texture background(5), object(9);
  const aim::Gray g = Scene(background, object, 0, 0, 160, 90, 28);
  EXPECT_FALSE(tracker.Lock(g, 5, 90, 20));   // half of it beyond the edge
  EXPECT_FALSE(tracker.Lock(g, 160, 175, 20));
  EXPECT_TRUE(tracker.Lock(g, 160, 90, 20));
  // Looked for beyond the edge: outside, not found.
  const aim::Tracker::Match m = tracker.Find(Scene(background, object, 0, 0, 330, 90, 28), 325, 90, 10, false);
  EXPECT_TRUE(!m.found || m.score < 0.5) << m.x << " " << m.score;
}

// Once the camera turns: the box went its own way, or by with everything else. Each
// row: the ground's shift and the object's over a turn, in pixels of a 320×180 scene.
// Over a plain sky (no ground to measure but the object) nothing is judged: measured
// in the picture's middle, the ground went with the object there, and a follow of a
// boat on the sky that went ahead of the camera ended as a patch of the ground.
struct GoesCase {
  const char* name;
  double groundDx, groundDy, objectDx, objectDy;
  double ox, oy;  // where the object is
  bool sky;
  aim::Tracker::Goes goes;
};
class HowItGoes : public testing::TestWithParam<GoesCase> {};
TEST_P(HowItGoes, TellsTheGroundFromAnObject) {
  const GoesCase& c = GetParam();
  const Texture background(5), object(9);
  std::mt19937 grain(7);
  const auto picture = [&](double bx, double by, double ox, double oy) {
    aim::Gray g = Scene(background, object, bx, by, ox, oy, 28);
    if (c.sky)
      for (std::size_t i = 0; i < g.px.size(); ++i) {
        const int x = int(i % std::size_t(g.width)), y = int(i / std::size_t(g.width));
        if (std::abs(x - ox) >= 14 || std::abs(y - oy) >= 14) g.px[i] = 150.f + float(int(grain() % 24) - 12);
      }
    return g;
  };
  const aim::Gray before = picture(0, 0, c.ox, c.oy);
  const aim::Gray now = picture(c.groundDx, c.groundDy, c.ox + c.objectDx, c.oy + c.objectDy);
  const aim::Shift ground = aim::Tracker::GroundShift(before, now, c.ox + c.objectDx, c.oy + c.objectDy, 28);
  EXPECT_EQ(aim::Tracker::HowItGoes(c.objectDx, c.objectDy, ground, 320), c.goes) << "ground " << ground.dx << ", " << ground.dy;
}
using Goes = aim::Tracker::Goes;
INSTANTIATE_TEST_SUITE_P(
    Follow, HowItGoes,
    testing::Values(GoesCase{"aPatchOfTheGround", -9, 2, -9, 2, 160, 90, false, Goes::WithGround},
                    GoesCase{"aPatchInACorner", 8, 0, 8, 0, 50, 40, false, Goes::WithGround},
                    GoesCase{"keptInTheMiddleAsTheGroundGoes", -9, 2, 0, 0, 160, 90, false, Goes::OwnWay},
                    GoesCase{"slowerThanTheTurn", -10, 0, -6, 0, 160, 90, false, Goes::OwnWay},
                    GoesCase{"inACornerOfItsOwn", 0, 9, 3, 0, 50, 40, false, Goes::OwnWay},
                    GoesCase{"theGroundHardlyWent", -3, 0, -3, 0, 160, 90, false, Goes::Undecided},
                    GoesCase{"aBoatOnThePlainSkyGoesAhead", 0, 0, -9, 2, 160, 90, true, Goes::Undecided}),
    RowName<GoesCase>);

// What a lock is refused on: nothing but the picture's grain, or a shape that looks the
// same a little further on. Scenes of 320×180, the box 20 a side at the centre.
struct LockCase {
  const char* name;
  std::function<float(int x, int y)> picture;
  bool taken;
};
class LockOn : public testing::TestWithParam<LockCase> {};
TEST_P(LockOn, TakesOnlyWhatCanBeFoundAgain) {
  const LockCase& c = GetParam();
  aim::Gray g;
  g.width = 320;
  g.height = 180;
  g.px.resize(std::size_t(g.width) * g.height);
  std::mt19937 grain(3);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) g.px[std::size_t(y) * g.width + std::size_t(x)] = c.picture(x, y) + float(int(grain() % 24) - 12);
  aim::Tracker tracker;
  const aim::Tracker::Distinct d = aim::Tracker::DistinctnessAt(g, 160, 90, 20);
  EXPECT_EQ(tracker.Lock(g, 160, 90, 20), c.taken) << "contrast " << d.contrast << ", alike " << d.alike;
}
const Texture kLooks(9);
INSTANTIATE_TEST_SUITE_P(
    Follow, LockOn,
    testing::Values(LockCase{"skyWithItsGrain", [](int, int y) { return 150.f + y / 8.f; }, false},
                    LockCase{"alongAPost", [](int x, int) { return std::abs(x - 160) < 3 ? 30.f : 150.f; }, false},
                    LockCase{"alongAnEdge", [](int, int y) { return y < 92 ? 150.f : 80.f; }, false},
                    LockCase{"aFenceOfPosts", [](int x, int) { return x % 8 < 3 ? 30.f : 150.f; }, false},
                    LockCase{"aChequerOfItsOwnSize", [](int x, int y) { return (x / 10 + y / 10) % 2 ? 40.f : 160.f; }, false},
                    LockCase{"aBoatOnTheSky",
                             [](int x, int y) {
                               const bool hull = std::abs(x - 160) < 8 && y > 88 && y < 96, cabin = std::abs(x - 157) < 4 && y > 82 && y <= 88;
                               return hull ? 60.f : cabin ? 220.f : 150.f + y / 8.f;
                             },
                             true},
                    // Longer than the box, in bands with a row of windows: told by its ends.
                    LockCase{"aBandedHullLongerThanTheBox",
                             [](int x, int y) {
                               if (std::abs(x - 160) >= 14 || std::abs(y - 90) >= 9) return 150.f + y / 8.f;
                               if (y < 85) return (x % 4 < 2) ? 230.f : 60.f;
                               return y < 90 ? 180.f : y < 93 ? 240.f : 20.f;
                             },
                             true},
                    LockCase{"aCornerOfFields", [](int x, int y) { return (x < 158) != (y < 92) ? 80.f : 140.f; }, true},
                    LockCase{"aTexturedObject", [](int x, int y) { return kLooks.At(x * 1.3, y * 1.3) * 1.2f; }, true}),
    RowName<LockCase>);

struct RateCase {
  const char* name;
  double rate;
  int speed;  // by the default table: 0.4 °/s a byte at 2, 6, 16, 40, 80
};
class RateToSpeed : public testing::TestWithParam<RateCase> {};
TEST_P(RateToSpeed, IsTheTablesInverse) {
  const aim::Calibration c = aim::Calibration::Defaults();
  const RateCase& r = GetParam();
  EXPECT_EQ(aim::SpeedForRate(c, aim::Axis::Pan, r.rate, 80), r.speed);
  if (r.speed != 0 && std::abs(r.speed) < 80) {
    EXPECT_NEAR(aim::RateOfSpeed(c, aim::Axis::Pan, r.speed), r.rate, 0.2);
  }
}
INSTANTIATE_TEST_SUITE_P(Follow, RateToSpeed,
                         testing::Values(RateCase{"aTableRow", 2.4, 6}, RateCase{"leftIsNegative", -2.4, -6},
                                         RateCase{"betweenRows", 4.0, 10}, RateCase{"belowTheSlowest", 0.4, 1},
                                         RateCase{"tooSlowToSend", 0.05, 0}, RateCase{"beyondTheFastestIsItsMost", 100, 80},
                                         RateCase{"beyondToTheLeft", -100, -80}),
                         RowName<RateCase>);

// The controller against the simulated mount (dead times, ramps, play, its own table),
// in time made here: a picture every 33 ms that reaches the controller 100 ms after it
// was taken, speeds paced at 50 ms, the default table (not the mount's).
struct Chase {
  const char* name;
  double rate;         // the object's, degrees a second
  double turnAfterS;   // then it turns back
};
class FollowLoop : public testing::TestWithParam<Chase> {};
TEST_P(FollowLoop, KeepsTheObjectNearTheCentre) {
  using Clock = Mount::Clock;
  const Chase& chase = GetParam();
  const aim::Calibration table = aim::Calibration::Defaults();
  Mount mount(4);
  aim::FollowAxis axis;
  aim::FollowAxis::Settings s;
  s.backlash = Mount::kBacklash;
  axis.SetSettings(s);
  const Clock::time_point zero = Clock::now();
  mount.Advance(zero);
  axis.Reset(0);
  const auto object = [&](double t) {
    return t < chase.turnAfterS ? 2 + chase.rate * t : 2 + chase.rate * chase.turnAfterS - chase.rate * (t - chase.turnAfterS);
  };
  std::deque<std::pair<double, double>> pictures;  // taken at, offset
  int sent = 0;
  double sentAt = -1;
  double worst = 0, worstAt = 0;
  for (int step = 0; step < 12000; ++step) {  // 12 s in milliseconds
    const double t = step / 1000.0;
    mount.Advance(zero + std::chrono::milliseconds(step));
    if (step % 33 == 0) pictures.emplace_back(t, object(t) - mount.Seen(Mount::Pan));
    if (!pictures.empty() && pictures.front().first + 0.1 <= t) {
      axis.Measured(pictures.front().second, pictures.front().first);
      pictures.pop_front();
      const int speed = aim::SpeedForRate(table, aim::Axis::Pan, axis.RateAt(t), 80);
      if (speed != sent && t - sentAt >= 0.05) {
        mount.Command(Mount::Pan, speed, zero + std::chrono::milliseconds(step));
        axis.Commanded(aim::RateOfSpeed(table, aim::Axis::Pan, speed), t);
        sent = speed;
        sentAt = t;
      }
    }
    // Past the first three seconds and the second and a half after an instant reversal.
    const bool settled = t > 3 && !(t > chase.turnAfterS && t < chase.turnAfterS + 1.5);
    if (settled && std::abs(object(t) - mount.Angle(Mount::Pan)) > worst) {
      worst = std::abs(object(t) - mount.Angle(Mount::Pan));
      worstAt = t;
    }
  }
  EXPECT_LT(worst, 0.6) << "degrees (1 % of a 60° view), at " << worstAt << " s";
}
INSTANTIATE_TEST_SUITE_P(Follow, FollowLoop,
                         testing::Values(Chase{"slow", 2, 100}, Chase{"fast", 6, 100}, Chase{"turningBack", 4, 6}),
                         RowName<Chase>);

// Never faster than the evidence: an object standing 8° off the centre is brought in at
// the start-up margin, not at full speed; a lone match far from where the object was
// expected is not obeyed, a confirmed one is.
TEST(FollowAxis, GoesNoFasterThanTheEvidence) {
  aim::FollowAxis axis;
  aim::FollowAxis::Settings s;
  axis.SetSettings(s);
  axis.Reset(0);
  double camera = 0;
  for (double t = 0; t < 6; t += 0.033) {
    axis.Measured(8 - camera, t);
    const double rate = axis.RateAt(t);
    EXPECT_LE(std::abs(rate), std::abs(axis.ObjectRate()) * (1 + s.marginShare) + (t < s.startS ? s.startMargin : s.margin) + 1e-9) << "at " << t << " s";
    EXPECT_LE(std::abs(axis.ObjectRate()), s.mostAccel * (t + 0.033)) << "at " << t << " s";
    axis.Commanded(rate, t);
    camera += rate * 0.033;
  }
  EXPECT_NEAR(camera, 8, 0.5) << "brought in, if slowly";
  // Standing at the centre now: one wrong match 10° off moves nothing...
  const double before = axis.RateAt(6);
  axis.Measured(10, 6.033);
  EXPECT_NEAR(axis.RateAt(6.033), before, 0.5);
  axis.Measured(8 - camera, 6.066);
  EXPECT_NEAR(axis.RateAt(6.066), before, 0.5);
  // ...two in a row there are believed (within the margin).
  axis.Measured(10, 6.1);
  axis.Measured(10, 6.133);
  EXPECT_GT(axis.RateAt(6.133), before + 1);
  EXPECT_LE(axis.RateAt(6.133), std::abs(axis.ObjectRate()) * (1 + s.marginShare) + s.margin + 1e-9);
}

// The box's side against its true size, measured as the tracker measures it: in its
// steps of 5 % from the side it was told, with a step's noise either way now and then.
struct BoxSizeCase {
  const char* name;
  double fps, seconds;
  double growthPerS;  // of the true size, log a second
  bool zooming;
  double within;      // the side at the end, of the true size
  bool steady;        // the side never moved
};
class BoxSizes : public testing::TestWithParam<BoxSizeCase> {};
TEST_P(BoxSizes, ChangeOnlyWithEvidence) {
  const BoxSizeCase& c = GetParam();
  std::mt19937 random(7);
  aim::BoxSize box;
  box.Reset(20);
  double truth = 20, smallest = 20, largest = 20;
  const double step = std::log(1.05);
  for (int i = 1; i <= int(c.fps * c.seconds); ++i) {
    const double at = i / c.fps;
    truth = 20 * std::exp(c.growthPerS * at);
    const int noise = int(random() % 8) == 0 ? 1 : int(random() % 8) == 0 ? -1 : 0;
    const double measured = box.Side() * std::exp(step * (std::round(std::log(truth / box.Side()) / step) + noise));
    box.Take(measured, at, c.zooming);
    smallest = std::min(smallest, box.Side());
    largest = std::max(largest, box.Side());
  }
  EXPECT_NEAR(box.Side() / truth, 1, c.within) << box.Side() << " against " << truth;
  if (c.steady) {
    EXPECT_EQ(smallest, 20);
    EXPECT_EQ(largest, 20);
  }
  if (c.growthPerS > 0) {
    EXPECT_EQ(smallest, 20);  // never smaller on the way
  }
}
INSTANTIATE_TEST_SUITE_P(
    Follow, BoxSizes,
    testing::Values(BoxSizeCase{"an_hour_of_noise_at_25_a_second", 25, 3600, 0, false, 1e-9, true},
                    BoxSizeCase{"an_hour_of_noise_at_5_a_second", 5, 3600, 0, false, 1e-9, true},
                    BoxSizeCase{"an_object_coming_nearer", 25, 10, 0.03, false, 0.08, false},
                    BoxSizeCase{"coming_nearer_at_2_a_second", 2, 20, 0.03, false, 0.08, false},
                    BoxSizeCase{"the_operators_zoom", 25, 3, 0.3, true, 0.05, false}),
    [](const testing::TestParamInfo<BoxSizeCase>& i) { return std::string(i.param.name); });

}  // namespace
