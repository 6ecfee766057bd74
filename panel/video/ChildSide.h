// What a helper's child does between fork and exec, as raw system calls only. The panel
// has threads: a sanitizer's wrappers of dup2 or nice take the sanitizer's own locks,
// which another thread may have held at the fork, and the child would wait on them
// forever.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace video {

inline void ChildDup(int from, int to) { ::syscall(SYS_dup2, from, to); }

// `count` descriptors onto first, first + 1, ...: each moved above them all before, so
// that none is overwritten before it is moved.
inline void ChildDupAll(const int* from, int count, int first) {
  constexpr int kMost = 128;
  int moved[kMost];
  for (int i = 0; i < count && i < kMost; ++i) moved[i] = static_cast<int>(::syscall(SYS_fcntl, from[i], F_DUPFD, first + count));
  for (int i = 0; i < count && i < kMost; ++i) {
    ::syscall(SYS_dup2, moved[i], first + i);
    ::syscall(SYS_close, moved[i]);
  }
}

// Ten steps nicer than the panel (the kernel's own getpriority says 20 - nice).
inline void ChildYields() {
  const long raw = ::syscall(SYS_getpriority, PRIO_PROCESS, 0);
  if (raw < 1) return;
  const long nice = 20 - raw + 10;
  ::syscall(SYS_setpriority, PRIO_PROCESS, 0, nice > 19 ? 19 : nice);
}

}  // namespace video
