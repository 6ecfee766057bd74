// Namespaces of the helper's own (users, processes, System V IPC, host name, cgroups),
// asked of the kernel in raw system calls only: the panel asks from a child of its fork,
// where a sanitizer's wrappers may wait forever on a lock another thread held (see
// ChildSide.h).
#pragma once

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <csignal>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace video {

inline constexpr int kHelperNamespaces = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP;

namespace own_namespaces {

inline bool WriteRaw(const char* path, const char* text, std::size_t size) {
  const long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syscall(SYS_write, fd, text, size) == static_cast<long>(size);
  ::syscall(SYS_close, fd);
  return ok;
}

// "ID ID 1\n"
inline std::size_t MapLine(unsigned id, char* out) {
  char digits[12];
  std::size_t n = 0;
  do digits[n++] = static_cast<char>('0' + id % 10);
  while ((id /= 10) != 0);
  std::size_t at = 0;
  for (int twice = 0; twice < 2; ++twice) {
    for (std::size_t i = n; i > 0; --i) out[at++] = digits[i - 1];
    out[at++] = ' ';
  }
  out[at++] = '1';
  out[at++] = '\n';
  return at;
}

}  // namespace own_namespaces

// The one user and group the process runs as, mapped to themselves in its new user
// namespace: its files are the operator's as before, and it has no right outside it.
inline bool MapSelf(uid_t uid, gid_t gid) {
  char line[32];
  const std::size_t users = own_namespaces::MapLine(uid, line);
  if (!own_namespaces::WriteRaw("/proc/self/uid_map", line, users)) return false;
  if (!own_namespaces::WriteRaw("/proc/self/setgroups", "deny", 4)) return false;
  const std::size_t groups = own_namespaces::MapLine(gid, line);
  return own_namespaces::WriteRaw("/proc/self/gid_map", line, groups);
}

// Whether the kernel and its policy give this user the namespaces, tried in a child
// that ends at once: a policy may grant the user namespace and then refuse its map,
// which would leave a process that tried for itself owning nothing, not even its files.
// The child is made by the raw call: a sanitizer's fork starts a thread of its own in
// the child, and a process of two threads may not enter a user namespace.
inline bool KernelGivesNamespaces() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const auto child = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
  if (child < 0) return false;
  if (child == 0) {
    const bool ok = ::syscall(SYS_unshare, kHelperNamespaces) == 0 && MapSelf(uid, gid);
    ::syscall(SYS_exit_group, ok ? 0 : 1);
  }
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  return got == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace video
