// The line's process walled in for the one link it is started for: tried from outside,
// through its channel, as a panel at fault (or taken over) would ask it. And the
// allow-list itself, tried from inside a child.
#include "Landlock.h"
#include "LineUnderTest.h"
#include "Walls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <asm/ioctls.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zelk::serial;
using zelk::test::LineProcessUnderTest;
using zelk::test::Pty;

struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port); }
  int fd = -1;
  int port = 0;
};

TEST(LineWalls, aLineProcessOpensOnlyWhatItWasStartedFor) {
  if (zelk::walls::LandlockAbi() < 4) GTEST_SKIP() << "the kernel's Landlock rules no TCP";
  {
    // A tty's process: that tty again, never another, and no server at all.
    Pty first, second;
    Listener server;
    LineProcessUnderTest line;
    ASSERT_EQ(line.Open(first.path).failure, Opened::Failure::None);
    line.Close();
    EXPECT_EQ(line.Open(first.path).failure, Opened::Failure::None);
    line.Close();
    const Opened other = line.Open(second.path);
    EXPECT_EQ(other.failure, Opened::Failure::Denied);
    EXPECT_EQ(other.error, EACCES);
    EXPECT_NE(line.Open(server.Url()).failure, Opened::Failure::None);
  }
  {
    // The servers' process: every server the ports folder names, no other, and no tty.
    Listener named, alsoNamed, other;
    Pty pty;
    LineProcessUnderTest line;
    ASSERT_EQ(line.Open(named.Url(), {named.port, alsoNamed.port}).failure, Opened::Failure::None);
    line.Close();
    EXPECT_EQ(line.Open(alsoNamed.Url()).failure, Opened::Failure::None);
    line.Close();
    const Opened refused = line.Open(other.Url());
    EXPECT_EQ(refused.failure, Opened::Failure::NotFound);
    EXPECT_EQ(refused.error, EACCES);
    EXPECT_EQ(line.Open(pty.path).failure, Opened::Failure::Denied);
  }
}

// In a child: each check's outcome is its exit status.
int InChild(int (*body)()) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LineWalls, whatIsNotListedFailsAndWhatIsListedWorks) {
#if defined(__SANITIZE_THREAD__)
  // A child forked under ThreadSanitizer and then walled in runs the sanitizer's runtime
  // on calls the list does not name: it ended once by SIGSEGV with the suite run beside
  // two others (340 runs alone did not show it). The child has no threads of ours to
  // look at; the list is checked in the other builds, and the line's own process,
  // threads and all, in the case above.
  GTEST_SKIP() << "a walled-in child forked under ThreadSanitizer";
#endif
  const int outcome = InChild([]() -> int {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 10;
    std::vector<zelk::walls::Allowed> calls = {
        {"write", ""}, {"exit_group", ""}, {"getpid", ""}, {"ioctl", "", 1, {FIONREAD}}, {"kill", "", 0, {zelk::walls::kSelf}},
    };
    // What a sanitizer's own interceptors need around a call.
    for (const char* name : {"mmap", "munmap", "madvise", "mprotect", "gettid", "sigaltstack", "rt_sigprocmask", "rt_sigaction", "futex",
                             "sched_yield", "read", "openat", "close", "prctl"})
      calls.emplace_back(name, "");
    if (!zelk::walls::AllowOnly(calls)) return 11;
    if (::syscall(SYS_getpid) <= 0) return 12;                        // listed
    if (::syscall(SYS_getppid) != -1 || errno != ENOSYS) return 13;  // not listed
    int waiting = 0;
    if (::syscall(SYS_ioctl, 1, FIONREAD, &waiting) == -1 && errno == ENOSYS) return 14;  // a listed request
    if (::syscall(SYS_ioctl, 1, TIOCGWINSZ, &waiting) != -1 || errno != ENOSYS) return 15;  // another
    if (::syscall(SYS_kill, ::syscall(SYS_getpid) + 1, 0) != -1 || errno != ENOSYS) return 16;  // another's id
    if (::syscall(SYS_kill, ::syscall(SYS_getpid), 0) != 0) return 17;  // its own
    return 0;
  });
  EXPECT_EQ(outcome, 0);
}

}  // namespace
