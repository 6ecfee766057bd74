#include "Namespaces.h"

#include "OwnNamespaces.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Leak checking stops the world by tracing the process's threads, which inside a pid
// namespace spins forever at the helper's end.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace video {

namespace {

bool g_inOwn = false;
volatile pid_t g_helper = 0;

// The first process of a pid namespace ignores a signal from outside it has no handler
// for: a kill meant for the helper ends it for sure, and the waiter goes the same way.
void PassOn(int signal) {
  const pid_t helper = g_helper;
  if (helper > 0) ::kill(helper, SIGKILL);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

[[noreturn]] void Wait(pid_t helper, int keep) {
  // What the waiter holds the helper has too; the panel sees its pipes end with the helper.
  if (::syscall(SYS_close_range, 0u, static_cast<unsigned>(keep) - 1, 0u) != 0 ||
      ::syscall(SYS_close_range, static_cast<unsigned>(keep) + 1, ~0u, 0u) != 0)
    for (int fd = 0; fd < 1024; ++fd)
      if (fd != keep) ::close(fd);
  // Rights in the new user namespace, which nothing here needs.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  ::syscall(SYS_capset, &header, none);
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  g_helper = helper;
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE})
    ::signal(s, PassOn);
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(helper, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) ::_exit(70);
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

bool EnterNamespaces() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (!KernelGivesNamespaces()) return false;
  if (::unshare(kHelperNamespaces) != 0 || !MapSelf(uid, gid)) return false;
  // The pid namespace is its children's: the helper goes on in the first of them.
  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) return false;
  const pid_t helper = ::fork();
  if (helper < 0) return false;
  if (helper > 0) Wait(helper, alive[1]);
  ::close(alive[1]);
  // Ends with its waiter, which ends with the panel; a waiter gone before this line
  // shows as the pipe's end.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  pollfd gone{alive[0], POLLIN, 0};
  if (::poll(&gone, 1, 0) == 1) ::_exit(70);
  ::close(alive[0]);
  g_inOwn = true;
  return true;
}

bool InOwnNamespaces() { return g_inOwn; }

}  // namespace video
