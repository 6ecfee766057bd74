#include "StickAxis.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct SpeedCase {
  const char* name;
  double deflection;
  int speed;
};

class StickSpeeds : public testing::TestWithParam<SpeedCase> {};

TEST_P(StickSpeeds, AreProportionalOutsideTheDeadZone) {
  EXPECT_EQ(StickAxis::SpeedFor(GetParam().deflection, {}), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(Stick, StickSpeeds,
                         testing::Values(SpeedCase{"centre", 0.0, 0}, SpeedCase{"inside_the_dead_zone", 0.15, 0},
                                         SpeedCase{"inside_the_dead_zone_left", -0.1, 0},
                                         SpeedCase{"full_right", 1.0, 50}, SpeedCase{"full_left", -1.0, -50},
                                         SpeedCase{"half_way_beyond_the_dead_zone", 0.575, 25},
                                         SpeedCase{"past_the_end", 3.0, 50}, SpeedCase{"not_a_number", NAN, 0}),
                         [](const testing::TestParamInfo<SpeedCase>& i) { return std::string(i.param.name); });

TEST(Stick, FullSpeedIsTheChosenSpeedInAByte) {
  StickAxis::Settings s;
  s.fullSpeed = 300;  // a typed speed beyond a signed byte
  EXPECT_EQ(StickAxis::SpeedFor(1.0, s), 127);
  s.fullSpeed = 10;
  EXPECT_EQ(StickAxis::SpeedFor(-1.0, s), -10);
}

TEST(Stick, OnlyChangesOfTheByteAreSent) {
  StickAxis axis;
  EXPECT_EQ(axis.Move(1.0, 0), 50);
  EXPECT_EQ(axis.Move(0.999, 1000), std::nullopt);  // the same byte
  EXPECT_EQ(axis.Move(0.05, 2000), 0);                // back in the dead zone: the stop
  EXPECT_EQ(axis.Move(0.1, 3000), std::nullopt);      // the dead zone sends nothing
}

TEST(Stick, AFastStickIsPacedAndItsLastChangeAlwaysGoesOut) {
  StickAxis axis;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> deflection(-1.0, 1.0);
  int frames = 0;
  std::int64_t now = 0;
  std::optional<std::int64_t> last;
  for (int i = 0; i < 10000; ++i) {  // 10,000 moves in one second
    now = i / 10;
    if (auto sent = axis.Move(deflection(random), now)) {
      ++frames;
      if (last) {
        EXPECT_GE(now - *last, StickAxis::MinIntervalMs({}));
      }
      last = now;
    }
  }
  EXPECT_LE(frames, 20 + 1);
  // The stick comes back to the centre: the stop goes out when its time has come.
  EXPECT_EQ(axis.Move(0.0, now), std::nullopt);
  ASSERT_TRUE(axis.DueAt());
  EXPECT_EQ(axis.Due(*axis.DueAt() - 1), std::nullopt);
  EXPECT_EQ(axis.Due(*axis.DueAt()), 0);
  EXPECT_EQ(axis.Sent(), 0);
  EXPECT_FALSE(axis.DueAt());
}

TEST(Stick, ASlowLineSpacesTheFramesFurther) {
  StickAxis::Settings s;
  EXPECT_EQ(StickAxis::MinIntervalMs(s), 50);  // 20 a second at 115200
  s.baud = 9600;
  EXPECT_EQ(StickAxis::MinIntervalMs(s), 50);
  s.baud = 300;
  EXPECT_EQ(StickAxis::MinIntervalMs(s), 934);  // two 14-byte frames of 10 bits at 300
}

}  // namespace
