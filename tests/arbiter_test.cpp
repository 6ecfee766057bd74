// Who drives pan and tilt: every start has exactly one stop, whichever source ends
// first and however it ends.
#include "Arbiter.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using steering::Arbiter;
using steering::Axis;
using steering::Source;

// Events: m+ / g+ a start of the mouse / the gamepad on pan (g+ twice: a speed change),
// m- / g- their stops, M / G every axis of that source ended, lost (the line is gone).
// Out: the stops sent, and what the gamepad was told (before the start it answers).
std::string Play(const std::string& script) {
  std::string out;
  Arbiter::Host host;
  host.stop = [&](Axis) { out += "STOP "; };
  host.claimed = [&](Source, Axis) { out += "claimed "; };
  host.freed = [&](Source, Axis) { out += "freed "; };
  Arbiter arbiter(host);
  std::istringstream in(script);
  std::string e;
  while (in >> e) {
    if (e == "m+") out += arbiter.Start(Source::Mouse, Axis::Pan) ? "m-start " : "m-refused ";
    else if (e == "g+") out += arbiter.Start(Source::Gamepad, Axis::Pan) ? "g-start " : "g-refused ";
    else if (e == "m-") arbiter.Stop(Source::Mouse, Axis::Pan);
    else if (e == "g-") arbiter.Stop(Source::Gamepad, Axis::Pan);
    else if (e == "M") arbiter.EndSource(Source::Mouse);
    else if (e == "G") arbiter.EndSource(Source::Gamepad);
    else if (e == "lost") arbiter.Forget();
    else ADD_FAILURE() << e;
  }
  return out;
}

struct Script {
  const char* name;
  const char* events;
  const char* out;
};

class Holds : public testing::TestWithParam<Script> {};

TEST_P(Holds, EveryStartHasOneStop) { EXPECT_EQ(Play(GetParam().events), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Steering, Holds,
    testing::Values(
        Script{"mouse released", "m+ m- m-", "claimed m-start STOP freed "},
        Script{"mouse ended with the window", "m+ M m-", "claimed m-start STOP freed "},
        Script{"gamepad back to rest", "g+ g+ g- g-", "g-start g-start STOP "},
        Script{"gamepad gone", "g+ G g-", "g-start STOP "},
        Script{"mouse takes over, gamepad lets go first", "g+ m+ g- m-", "g-start claimed m-start STOP freed "},
        Script{"mouse takes over, mouse lets go first", "g+ m+ m- g-", "g-start claimed m-start STOP freed "},
        Script{"gamepad refused while the mouse holds", "m+ g+ g- m-", "claimed m-start g-refused STOP freed "},
        Script{"gamepad again after the hold", "m+ m- g+ g-", "claimed m-start STOP freed g-start STOP "},
        Script{"both ended at once", "g+ m+ G M", "g-start claimed m-start STOP freed "},
        Script{"the line gone: nothing to stop", "m+ lost m- g+ lost g-", "claimed m-start g-start "}),
    RowName<Script>);

TEST(Holds, AxesAreApart) {
  int stops = 0;
  Arbiter arbiter({[&](Axis) { ++stops; }, {}, {}});
  EXPECT_TRUE(arbiter.Start(Source::Mouse, Axis::Pan));
  EXPECT_TRUE(arbiter.Start(Source::Gamepad, Axis::Tilt));
  arbiter.Stop(Source::Gamepad, Axis::Pan);  // not its axis
  EXPECT_EQ(stops, 0);
  arbiter.EndSource(Source::Gamepad);
  arbiter.EndSource(Source::Mouse);
  EXPECT_EQ(stops, 2);
}

}  // namespace
