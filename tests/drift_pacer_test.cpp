// Drift pacing as scripts: each row plays events and reads back, in order, the frames
// sent and the timers started and stopped.
#include "DriftPacer.h"

#include "RowName.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using drift::Order;
using drift::Side;
using drift::Timer;
using zelk::FrameId;

// Turns one order into the token the rows compare. A start shows the timer's sign and its
// milliseconds, so "start-600" is the minus timer at 600 ms and not a negative time. A frame
// without a case becomes "?", which matches no row.
std::string Name(const Order& o) {
  const char* timer = o.timer == Timer::Plus ? "+" : o.timer == Timer::Minus ? "-" : "p";
  switch (o.kind) {
    case Order::Kind::Start: return std::string("start") + timer + std::to_string(o.ms);
    case Order::Kind::Stop: return std::string("stop") + timer;
    // A send leaves this switch for the one on the frame; its timer and ms are not printed.
    case Order::Kind::Send: break;
  }
  switch (o.frame) {
    case FrameId::DriftRead: return "READ";
    case FrameId::DriftPlusFirst: return "PLUS1";
    case FrameId::DriftPlusRepeat: return "PLUS";
    case FrameId::DriftMinusFirst: return "MINUS1";
    case FrameId::DriftMinusRepeat: return "MINUS";
    case FrameId::LockMode: return "LOCK";
    case FrameId::DriftModeA: return "MODE-A";
    case FrameId::DriftModeB: return "MODE-B";
    default: return "?";
  }
}

// Events: +/- press, ^+/^- release, t+/t-/tp a timer's tick, d a drift-value reply,
// lock, mode, off/on polling (on at the start).
std::string Play(const std::string& script) {
  // One pacer serves the whole script, so what an early event leaves behind shapes the later ones,
  // while each row starts afresh.
  drift::DriftPacer pacer;
  // Polling is kept here and handed to the pacer at each tick, so "off" and "on" produce no orders
  // themselves.
  bool polling = true;
  std::istringstream in(script);
  std::string event, out;
  while (in >> event) {
    drift::Orders orders;
    if (event == "+") orders = pacer.Press(Side::Plus);
    else if (event == "-") orders = pacer.Press(Side::Minus);
    else if (event == "^+") orders = pacer.Release(Side::Plus);
    else if (event == "^-") orders = pacer.Release(Side::Minus);
    else if (event == "t+") orders = pacer.Tick(Timer::Plus, polling);
    else if (event == "t-") orders = pacer.Tick(Timer::Minus, polling);
    else if (event == "tp") orders = pacer.Tick(Timer::Poll, polling);
    else if (event == "d") orders = pacer.DriftReply();
    else if (event == "lock") orders = pacer.Lock();
    else if (event == "mode") orders = pacer.ModeSwitch();
    else if (event == "off") polling = false;
    else if (event == "on") polling = true;
    else ADD_FAILURE() << "unknown event " << event;
    // Each order brings its own leading space and each event ends in " | ", the last one too. A
    // reply with two orders gives "d: PLUS1 READ | ", one with none gives "d: | ".
    out += event + ":";
    for (const Order& o : orders) out += " " + Name(o);
    out += " | ";
  }
  return out;
}

struct Script {
  const char* name;
  const char* events;
  // The whole expected text, compared exactly, with its trailing space.
  const char* orders;
};

class DriftScripts : public testing::TestWithParam<Script> {};

TEST_P(DriftScripts, SendWhatTheRepliesAllow) { EXPECT_EQ(Play(GetParam().events), GetParam().orders); }

// Waiting steps do not add up. In "+ d t+ d t+ t+ d ^+" the last two ticks send a READ each, yet
// the reply after them releases a single PLUS. The timer is restarted at 200 only by the first
// tick of a hold that finds polling on; later ticks only send the read.
INSTANTIATE_TEST_SUITE_P(
    Drift, DriftScripts,
    testing::Values(
        Script{"a click steps once, after the reply", "+ ^+ d d",
               "+: READ startp1000 start+600 | ^+: READ stop+ | d: PLUS1 READ | d: | "},
        Script{"no reply, no step", "- ^- tp tp", "-: READ startp1000 start-600 | ^-: READ stop- | tp: READ | tp: READ | "},
        Script{"a hold repeats at 600 then 200 ms, each step after a reply",
               "+ d t+ d t+ t+ d ^+",
               "+: READ startp1000 start+600 | d: PLUS1 READ | t+: start+200 READ | d: PLUS READ | t+: READ | t+: READ | "
               "d: PLUS READ | ^+: READ stop+ | "},
        Script{"a first step wins over a repeat", "+ t+ d d",
               "+: READ startp1000 start+600 | t+: start+200 READ | d: PLUS1 READ | d: | "},
        Script{"both wait: drift + takes the kind, drift - gets only the read", "+ - d d",
               "+: READ startp1000 start+600 | -: READ startp1000 start-600 | d: PLUS1 READ | d: | "},
        Script{"polling off: no poll, a hold repeats nothing and does not speed up", "off + t+ tp d ^+",
               "off: | +: READ startp1000 start+600 | t+: | tp: | d: PLUS1 READ | ^+: READ stop+ | "},
        Script{"a release slows the next hold again", "+ t+ ^+ - t-",
               "+: READ startp1000 start+600 | t+: start+200 READ | ^+: READ stop+ | -: READ startp1000 start-600 | "
               "t-: start-200 READ | "},
        Script{"lock restarts the poll, the mode switch alternates", "lock mode mode mode",
               "lock: startp1000 LOCK | mode: MODE-A | mode: MODE-B | mode: MODE-A | "}),
    RowName<Script>);

}  // namespace
