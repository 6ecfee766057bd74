#include "KernelWalls.h"

#include "Landlock.h"
#include "OwnNamespaces.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace video {

namespace {

// Filters, not only the strict mode: the kernel says how many a process has.
bool KernelHasSeccompFilters() {
  if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL) return false;
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return true;  // not to be told otherwise
  char line[256];
  bool filters = false;
  while (!filters && std::fgets(line, sizeof line, status)) filters = std::strncmp(line, "Seccomp_filters:", 16) == 0;
  std::fclose(status);
  return filters;
}

}  // namespace

bool KernelLacks(const std::string& word) {
  if (word == "landlock") return zelk::walls::LandlockAbi() < 1;
  if (word == "landlock-net") return zelk::walls::LandlockAbi() < 4;
  if (word == "landlock-scope") return zelk::walls::LandlockAbi() < 6;
  if (word == "seccomp") return !KernelHasSeccompFilters();
  if (word == "namespaces") {
    // Asked once: a fork of the panel, on the window thread.
    static const bool gives = KernelGivesNamespaces();
    return !gives;
  }
  return false;
}

}  // namespace video
