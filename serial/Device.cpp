#include "Device.h"

#include <cstdlib>
#include <dirent.h>
#include <linux/serial.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zelk::serial {

namespace {

// A terminal by the kernel's own account: a pseudo-terminal's major, or the tty class.
bool IsTerminal(dev_t device) {
  constexpr unsigned kPtySlaveMajor = 136, kPtySlaveMajors = 8;
  if (major(device) >= kPtySlaveMajor && major(device) < kPtySlaveMajor + kPtySlaveMajors) return true;
  const std::string node = "/sys/dev/char/" + std::to_string(major(device)) + ':' + std::to_string(minor(device)) + "/subsystem";
  char target[256];
  const ssize_t n = ::readlink(node.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string subsystem(target, static_cast<std::size_t>(n));
  return subsystem.size() >= 4 && subsystem.compare(subsystem.size() - 4, 4, "/tty") == 0;
}

}  // namespace

bool HeldByAnotherProcess(const std::string& device) {
  struct stat own {};
  if (::stat(device.c_str(), &own) != 0 || !S_ISCHR(own.st_mode) || !IsTerminal(own.st_rdev)) return false;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool held = false;
  while (!held) {
    const dirent* p = ::readdir(proc);
    if (!p) break;
    const char* name = p->d_name;
    if (*name < '1' || *name > '9' || self == name) continue;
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
  // The settings are read afresh so that only this flag changes and other changes made since the
  // request survive.
  if (::ioctl(fd, TIOCGSERIAL, &s) != 0) return;
  s.flags &= ~ASYNC_LOW_LATENCY;  // raised here only when it was down
  ::ioctl(fd, TIOCSSERIAL, &s);
}

}  // namespace zelk::serial
