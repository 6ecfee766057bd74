// The line's process takes the panel's messages on whichever of its threads reads the
// channel at the time (the port thread while a link runs, the main loop otherwise); what
// the panel sends in one burst reaches the line in the order it was sent, and what goes
// back and forth between the threads never leaves the channel unread.
#include "Frame.h"
#include "LineUnderTest.h"
#include "Motion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace zelk::serial;
using zelk::test::LineProcessUnderTest;
using zelk::test::Pty;

std::string Wire(const zelk::OutFrame& f) { return zelk::WithChecksum(f.text); }
std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

wire::Out Hold(std::uint64_t id, const std::string& start, const std::string& stop) {
  return wire::Out(wire::Kind::WriteStart)
      .U8(static_cast<std::uint8_t>(zelk::Index(zelk::Motion::Pan)))
      .U64(id)
      .I64(0)
      .Bytes(Bytes(start))
      .Bytes(Bytes(stop));
}

// What the far end has read once `wanted` bytes came, or by the time limit; a pty whose
// other side is closed for a moment (a reopen) reads as EIO meanwhile.
std::string FarEnd(int master, std::size_t wanted) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[256];
  while (got.size() < wanted && std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, std::size_t(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return got;
}

TEST(LineChannel, aBurstKeepsItsOrderAcrossACloseAndAnOpen) {
  const std::string right = Wire(zelk::SpeedOut(zelk::Axis::Pan, 40));
  const std::string left = Wire(zelk::SpeedOut(zelk::Axis::Pan, -40));
  const std::string stop = Wire(zelk::Out(zelk::StopOf(zelk::Motion::Pan)));
  for (int round = 0; round < 20; ++round) {
    Pty pty;
    LineProcessUnderTest line;
    ASSERT_EQ(line.Open(pty.path).failure, Opened::Failure::None);
    // Right held and let go, left held, closed (its stop written) and opened again,
    // none waiting for the one before: the port thread takes the holds, the main loop
    // the close and the open. Writes before the new link is open are dropped, as always,
    // so the last hold waits for it; the new port thread reads from then on.
    line.Send(Hold(1, right, stop));
    line.Send(wire::Out(wire::Kind::WriteStop).U8(0).Bytes(Bytes(stop)));
    line.Send(Hold(2, left, stop));
    line.Send(wire::Out(wire::Kind::Close));
    line.Send(wire::OpenMessage(pty.path, LineProcessUnderTest::Request(), 500));
    ASSERT_TRUE(line.Await(wire::Kind::Opened).has_value());
    line.Send(Hold(3, right, stop));
    line.Send(wire::Out(wire::Kind::WriteStop).U8(0).Bytes(Bytes(stop)));
    const std::string expected = right + stop + left + stop + right + stop;
    ASSERT_EQ(FarEnd(pty.master, expected.size()), expected) << "round " << round;
    EXPECT_TRUE(line.Close());
  }
}

TEST(LineChannel, aLineGivenUpWhileItsWordWaitsIsStillClosedAtOnce) {
  // The far end gone mid-hold: the line says so and waits for the word that it was
  // heard, reading the channel meanwhile; a close then must not wait for that word.
  Pty pty;
  LineProcessUnderTest line;
  ASSERT_EQ(line.Open(pty.path).failure, Opened::Failure::None);
  const std::string stop = Wire(zelk::Out(zelk::StopOf(zelk::Motion::Pan)));
  line.Send(Hold(1, Wire(zelk::SpeedOut(zelk::Axis::Pan, 40)), stop));
  ASSERT_FALSE(FarEnd(pty.master, 1).empty());
  ::close(pty.master);
  pty.master = -1;
  ASSERT_TRUE(line.Await(wire::Kind::GivenUp).has_value());
  line.Send(wire::Out(wire::Kind::Renew));  // taken while it waits
  EXPECT_TRUE(line.Close());
  // And the process goes on: another open is answered.
  Pty again;
  EXPECT_NE(line.Open(again.path).failure, Opened::Failure::Cancelled);
}

}  // namespace
