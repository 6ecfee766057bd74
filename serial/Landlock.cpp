#include "Landlock.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

namespace zelk::walls {

namespace {

constexpr std::uint64_t kFsExecute = 1ULL << 0, kFsWriteFile = 1ULL << 1, kFsReadFile = 1ULL << 2, kFsReadDir = 1ULL << 3;
constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kFsRefer = 1ULL << 13, kFsTruncate = 1ULL << 14, kFsIoctlDev = 1ULL << 15;
constexpr std::uint64_t kNetBindTcp = 1ULL << 0, kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0, kScopeSignal = 1ULL << 1;
constexpr int kRulePathBeneath = 1, kRuleNetPort = 2;

struct RulesetAttr {
  std::uint64_t handledFs;
  std::uint64_t handledNet;  // ABI 4
  std::uint64_t scoped;      // ABI 6
};
struct __attribute__((packed)) PathBeneath {
  std::uint64_t allowed;
  std::int32_t parentFd;
};
struct NetPort {
  std::uint64_t allowed;
  std::uint64_t port;
};

// Every file right the ABI knows: what is not granted is refused.
std::uint64_t HandledFs(int abi) {
  std::uint64_t all = (1ULL << 13) - 1;  // ABI 1: execute … make_sym
  if (abi >= 2) all |= kFsRefer;
  if (abi >= 3) all |= kFsTruncate;
  if (abi >= 5) all |= kFsIoctlDev;
  return all;
}

bool AddPath(int ruleset, const std::string& path, std::uint64_t rights) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;  // nothing there: nothing to grant
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    // A file takes only a file's rights.
    const std::uint64_t fileRights = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;
    PathBeneath rule{S_ISDIR(st.st_mode) ? rights : rights & fileRights, fd};
    ok = rule.allowed == 0 || ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

int LandlockAbi() {
  constexpr unsigned kCreateRulesetVersion = 1U << 0;
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

Landlocked EnterLandlock(const LandlockPlan& plan, int abi) {
  Landlocked in;
  if (abi < 1) return in;
  RulesetAttr attr{HandledFs(abi), abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0, abi >= 6 ? kScopeAbstractUnix | kScopeSignal : 0};
  const std::size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return in;
  const std::uint64_t read = kFsReadFile | kFsReadDir;
  const std::uint64_t device = read | kFsWriteFile | (abi >= 5 ? kFsIoctlDev : 0);
  // New files only, written there: nothing removed, renamed or linked.
  const std::uint64_t make = read | kFsWriteFile | kFsMakeReg | (abi >= 3 ? kFsTruncate : 0);
  bool ok = true;
  for (const std::string& p : plan.readable) ok = AddPath(ruleset, p, read) && ok;
  for (const std::string& p : plan.devices) ok = AddPath(ruleset, p, device) && ok;
  for (const std::string& p : plan.writable) ok = AddPath(ruleset, p, make) && ok;
  if (abi >= 4)
    for (const int port : plan.tcpPorts) {
      if (port <= 0 || port > 65535) continue;
      NetPort rule{kNetConnectTcp, static_cast<std::uint64_t>(port)};
      ok = ::syscall(SYS_landlock_add_rule, ruleset, kRuleNetPort, &rule, 0) == 0 && ok;
    }
  ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(ruleset);
  in.fs = ok;
  in.net = ok && abi >= 4;
  in.scope = ok && abi >= 6;
  return in;
}

int ThreadCount() {
  int threads = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(tasks))
      if (e->d_name[0] != '.') ++threads;
    ::closedir(tasks);
  }
  return threads;
}

}  // namespace zelk::walls
