// A SIGKILL to a child by its pid, never to pid 0: a helper between two starts has none,
// and kill(0) would end this test's own process group (ctest with it).
#pragma once

#include <QtGlobal>
#include <csignal>
#include <sys/types.h>

inline bool KillPid(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0; }
