// A line's process (zelk-line) started by a test as the panel starts it, on a channel of
// the test's, and a pseudo-terminal for it to open. GoogleTest; header only.
#pragma once

#include "LineWire.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelk::test {

using namespace zelk::serial;

class LineProcessUnderTest {
 public:
  LineProcessUnderTest() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], wire::kChannelFd);
    char* argv[] = {const_cast<char*>("zelk-line"), nullptr};
    EXPECT_EQ(::posix_spawn(&m_pid, ZELK_LINE_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    m_channel = pair[0];
  }
  ~LineProcessUnderTest() {
    ::close(m_channel);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }

  void Send(const wire::Out& message) { EXPECT_TRUE(wire::Send(m_channel, message)); }
  // The next message of that kind (those before it passed over); none within `ms`.
  std::optional<std::vector<unsigned char>> Await(wire::Kind kind, int ms = 5000) {
    std::vector<unsigned char> packet(wire::kMaxMessage);
    for (;;) {
      pollfd p{m_channel, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return std::nullopt;
      const ssize_t n = ::recv(m_channel, packet.data(), packet.size(), 0);
      if (n <= 0) return std::nullopt;
      if (static_cast<wire::Kind>(packet[0]) != kind) continue;
      packet.resize(std::size_t(n));
      return packet;
    }
  }

  // The line's answer to an open, or a failure of its own when none came.
  Opened Open(const std::string& device, std::vector<int> serverPorts = {}) {
    Send(wire::OpenMessage(device, Request(std::move(serverPorts)), 500));
    Opened o;
    o.failure = Opened::Failure::Cancelled;
    if (const auto packet = Await(wire::Kind::Opened)) {
      wire::In in(packet->data(), packet->size());
      in.TakeKind();
      EXPECT_TRUE(wire::ReadOpened(in, o));
    }
    return o;
  }
  // False when Closed did not come.
  bool Close() {
    Send(wire::Out(wire::Kind::Close));
    return Await(wire::Kind::Closed).has_value();
  }
  static OpenRequest Request(std::vector<int> serverPorts = {}) {
    OpenRequest request;
    request.connectLimitMs = 1000;
    request.serverPorts = std::move(serverPorts);
    return request;
  }

 private:
  pid_t m_pid = -1;
  int m_channel = -1;
};

struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    path = ::ptsname(master);
  }
  ~Pty() { ::close(master); }
  int master = -1;
  std::string path;
};

}  // namespace zelk::test
