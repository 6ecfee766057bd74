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

// Events: m+ / p+ / g+ / a+ / f+ a start of the buttons / the picture / the gamepad / an
// aim / a follow on pan (twice: a speed change), m- / p- / g- / f- their stops, a= the aim's pulse ended by
// itself (its stop already sent), M / P / G / A every axis of that source ended, lost
// (the line is gone). Out: the stops sent, and what the weaker ones were told, with
// whom (before the start it answers).
std::string Play(const std::string& script) {
  std::string out;
  Arbiter::Host host;
  host.stop = [&](Axis) { out += "STOP "; };
  const auto who = [](Source s) {
    return s == Source::Picture ? "(p) " : s == Source::Gamepad ? "" : s == Source::Aim ? "(a) " : s == Source::Follow ? "(f) " : "(m) ";
  };
  host.claimed = [&](Source s, Axis) { out += std::string("claimed") + (s == Source::Gamepad ? " " : who(s)); };
  host.freed = [&](Source s, Axis) { out += std::string("freed") + (s == Source::Gamepad ? " " : who(s)); };
  Arbiter arbiter(host);
  std::istringstream in(script);
  std::string e;
  while (in >> e) {
    if (e == "m+") out += arbiter.Start(Source::Buttons, Axis::Pan) ? "m-start " : "m-refused ";
    else if (e == "g+") out += arbiter.Start(Source::Gamepad, Axis::Pan) ? "g-start " : "g-refused ";
    else if (e == "p+") out += arbiter.Start(Source::Picture, Axis::Pan) ? "p-start " : "p-refused ";
    else if (e == "p-") arbiter.Stop(Source::Picture, Axis::Pan);
    else if (e == "P") arbiter.EndSource(Source::Picture);
    else if (e == "m-") arbiter.Stop(Source::Buttons, Axis::Pan);
    else if (e == "g-") arbiter.Stop(Source::Gamepad, Axis::Pan);
    else if (e == "M") arbiter.EndSource(Source::Buttons);
    else if (e == "G") arbiter.EndSource(Source::Gamepad);
    else if (e == "a+") out += arbiter.Start(Source::Aim, Axis::Pan) ? "a-start " : "a-refused ";
    else if (e == "a=") arbiter.Released(Source::Aim, Axis::Pan);
    else if (e == "A") arbiter.EndSource(Source::Aim);
    else if (e == "f+") out += arbiter.Start(Source::Follow, Axis::Pan) ? "f-start " : "f-refused ";
    else if (e == "f-") arbiter.Stop(Source::Follow, Axis::Pan);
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
        Script{"mouse released", "m+ m- m-", "claimed(p) claimed m-start STOP freed(p) freed "},
        Script{"mouse ended with the window", "m+ M m-", "claimed(p) claimed m-start STOP freed(p) freed "},
        Script{"gamepad back to rest", "g+ g+ g- g-", "g-start g-start STOP "},
        Script{"gamepad gone", "g+ G g-", "g-start STOP "},
        Script{"mouse takes over, gamepad lets go first", "g+ m+ g- m-", "g-start claimed(p) claimed m-start STOP freed(p) freed "},
        Script{"mouse takes over, mouse lets go first", "g+ m+ m- g-", "g-start claimed(p) claimed m-start STOP freed(p) freed "},
        Script{"gamepad refused while the mouse holds", "m+ g+ g- m-", "claimed(p) claimed m-start g-refused STOP freed(p) freed "},
        Script{"gamepad again after the hold", "m+ m- g+ g-", "claimed(p) claimed m-start STOP freed(p) freed g-start STOP "},
        Script{"both ended at once", "g+ m+ G M", "g-start claimed(p) claimed m-start STOP freed(p) freed "},
        Script{"the line gone: nothing to stop", "m+ lost m- g+ lost g-", "claimed(p) claimed m-start g-start "},
        // The picture's drag: stronger than the stick, weaker than a button.
        Script{"drag let go", "p+ p+ p- p-", "claimed p-start p-start STOP freed "},
        Script{"drag ended with the view", "p+ P p-", "claimed p-start STOP freed "},
        Script{"drag takes the stick's axis", "g+ p+ g- p-", "g-start claimed p-start STOP freed "},
        Script{"button takes the drag's axis", "p+ m+ p- m-", "claimed p-start claimed(p) claimed m-start STOP freed(p) freed "},
        Script{"drag refused while a button holds", "m+ p+ p- m-", "claimed(p) claimed m-start p-refused STOP freed(p) freed "},
        Script{"all three, the button ends first", "g+ p+ m+ M P G",
               "g-start claimed p-start claimed(p) claimed m-start STOP freed(p) freed "},
        // Aiming: the weakest; its pulse's stop is sent by the port thread.
        Script{"a pulse that ends by itself", "a+ a= A", "a-start "},
        Script{"an aim cancelled mid-pulse", "a+ A", "a-start STOP "},
        Script{"a button takes the aim's axis", "a+ m+ a= A m-", "a-start claimed(p) claimed claimed(a) m-start STOP freed(p) freed "},
        Script{"the stick takes the aim's axis", "a+ g+ A g-", "a-start claimed(a) g-start STOP "},
        Script{"no aim while the drag drives", "p+ a+ A p-", "claimed p-start a-refused STOP freed "},
        // Following: as weak as an aim; either takes the axis from the other, told so.
        Script{"a follow takes the aim's axis", "a+ f+ A f-", "a-start claimed(a) f-start STOP "},
        Script{"an aim takes the follow's axis", "f+ a+ f- A", "f-start claimed(f) a-start STOP "},
        Script{"the stick takes the follow's axis", "f+ g+ f- g-", "f-start claimed(f) g-start STOP "},
        Script{"no follow while a button holds", "m+ f+ f- m-", "claimed(p) claimed m-start f-refused STOP freed(p) freed "}),
    RowName<Script>);

// Who ends whom at a start: the operator's any start ends an aim or a follow, and an aim
// and a follow end each other; nothing ends the operator's own, nor a source itself.
TEST(Holds, WhoInterruptsWhom) {
  std::string table;
  for (Source starter : steering::kSources) {
    for (Source other : steering::kSources) table += Arbiter::Interrupts(starter, other) ? 'x' : '.';
    table += ' ';
  }
  //          other: buttons picture gamepad aim follow
  EXPECT_EQ(table, "...xx ...xx ...xx ....x ...x. ");
}

TEST(Holds, AxesAreApart) {
  int stops = 0;
  Arbiter arbiter({[&](Axis) { ++stops; }, {}, {}, {}});
  EXPECT_TRUE(arbiter.Start(Source::Buttons, Axis::Pan));
  EXPECT_TRUE(arbiter.Start(Source::Gamepad, Axis::Tilt));
  arbiter.Stop(Source::Gamepad, Axis::Pan);  // not its axis
  EXPECT_EQ(stops, 0);
  arbiter.EndSource(Source::Gamepad);
  arbiter.EndSource(Source::Buttons);
  EXPECT_EQ(stops, 2);
}

}  // namespace
