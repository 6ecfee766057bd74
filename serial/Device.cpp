#include "Device.h"

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <linux/serial.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::serial {

namespace {
std::atomic<int> g_alsoOurs{0};
}

void AlsoOurs(int pid) { g_alsoOurs = pid; }

bool HeldByAnotherProcess(int fd) {
  struct stat own {};
  if (::fstat(fd, &own) != 0 || !S_ISCHR(own.st_mode)) return false;
  const std::string self = std::to_string(::getpid());
  const std::string ours = g_alsoOurs > 0 ? std::to_string(g_alsoOurs.load()) : std::string();
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool held = false;
  while (!held) {
    const dirent* p = ::readdir(proc);
    if (!p) break;
    const char* name = p->d_name;
    if (*name < '1' || *name > '9' || self == name || ours == name) continue;
    const std::string folder = std::string("/proc/") + name + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds) continue;  // gone, or not ours to look at
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat s {};
      if (::stat((folder + '/' + f->d_name).c_str(), &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == own.st_rdev) {
        held = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return held;
}

LatencyState RequestLowLatency(int fd) {
  LatencyState state;
  serial_struct s {};
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0 || (s.flags & ASYNC_LOW_LATENCY)) return state;
  state.previousFlags = s.flags;
  s.flags |= ASYNC_LOW_LATENCY;
  state.changed = ::ioctl(fd, TIOCSSERIAL, &s) == 0;
  return state;
}

void RestoreLatency(int fd, const LatencyState& state) {
  if (!state.changed) return;
  serial_struct s {};
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0) return;
  s.flags &= ~ASYNC_LOW_LATENCY;  // raised here only when it was down
  ::ioctl(fd, TIOCSSERIAL, &s);
}

}  // namespace zelk::serial
