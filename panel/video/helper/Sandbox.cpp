#include "Sandbox.h"

#include "KernelWalls.h"
#include "Walls.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/ioctl.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_SANITIZED 1
#else
#define ZELK_SANITIZED 0
#endif

namespace video {

namespace {

// Landlock's interface, written out: the system's headers may predate the ABI the
// kernel offers.
constexpr std::uint64_t kFsExecute = 1ULL << 0, kFsWriteFile = 1ULL << 1, kFsReadFile = 1ULL << 2, kFsReadDir = 1ULL << 3;
constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kFsRefer = 1ULL << 13, kFsTruncate = 1ULL << 14, kFsIoctlDev = 1ULL << 15;
constexpr std::uint64_t kNetBindTcp = 1ULL << 0, kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0, kScopeSignal = 1ULL << 1;
constexpr int kRulePathBeneath = 1, kRuleNetPort = 2;
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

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

// Every file right the ABI knows: what is not granted below is refused.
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
    ok = ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0;
  }
  ::close(fd);
  return ok;
}

// Landlock: reading where libraries, plugins and settings live, writing only new files
// in the recordings' folder, TCP only to the source's port. False when the kernel refused it (or has none).
bool EnterLandlock(const SandboxPlan& plan, int abi, bool* net, bool* scope) {
  *net = *scope = false;
  if (abi < 1) return false;
  RulesetAttr attr{HandledFs(abi), abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0, abi >= 6 ? kScopeAbstractUnix | kScopeSignal : 0};
  const std::size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return false;
  const std::uint64_t read = kFsReadFile | kFsReadDir;
  const std::uint64_t device = read | kFsWriteFile | (abi >= 5 ? kFsIoctlDev : 0);
  bool ok = true;
  for (const std::string& p : plan.readable) ok = AddPath(ruleset, p, read) && ok;
  for (const std::string& p : plan.devices) ok = AddPath(ruleset, p, device) && ok;
  // New files only, written there: nothing removed, renamed or linked.
  const std::uint64_t record = read | kFsWriteFile | kFsMakeReg | (abi >= 3 ? kFsTruncate : 0);
  for (const std::string& p : plan.writable) ok = AddPath(ruleset, p, record) && ok;
  if (abi >= 4 && plan.tcpPort > 0) {
    NetPort rule{kNetConnectTcp, static_cast<std::uint64_t>(plan.tcpPort)};
    ok = ::syscall(SYS_landlock_add_rule, ruleset, kRuleNetPort, &rule, 0) == 0 && ok;
  }
  ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(ruleset);
  *net = ok && abi >= 4;
  *scope = ok && abi >= 6;
  return ok;
}

// What a decoder never does to files or sockets, on top of the escapes every helper is
// shut out of (Walls.h). Landlock rules what may be opened, not a file's owner, mode,
// times or attributes; nor UDP, a socket's kind, or listening.
bool ShutHelperCalls() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return false;
  bool ok = true;
  const auto refuse = [&](int call, unsigned count = 0, scmp_arg_cmp a = {}) {
    if (call < 0) return;  // not on this architecture
    const int r = count == 0 ? seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0)
                             : seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 1, a);
    ok = ok && r == 0;
  };
  // Owners, modes, times, attributes; names linked, renamed, removed; a file cut by its path.
  for (const char* name : {"chmod", "fchmod", "fchmodat", "fchmodat2", "chown", "fchown", "lchown", "fchownat", "utime", "utimes",
                           "futimesat", "utimensat", "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr",
                           "fremovexattr", "setxattrat", "removexattrat", "link", "linkat", "symlink", "symlinkat", "rename",
                           "renameat", "renameat2", "unlink", "unlinkat", "rmdir", "truncate", "mknod", "mknodat"})
    refuse(seccomp_syscall_resolve_name(name));
  // A client of the camera: no port of its own to listen on.
  refuse(SCMP_SYS(listen));
  // Raw and packet sockets (which root could open) and MPTCP, whose subflows Landlock's
  // TCP rules do not see.
  refuse(SCMP_SYS(socket), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xf, SOCK_RAW));
  refuse(SCMP_SYS(socket), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xf, SOCK_PACKET));
  refuse(SCMP_SYS(socket), 1, SCMP_A2(SCMP_CMP_EQ, 262));  // IPPROTO_MPTCP
  ok = ok && seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

// The calls a decoder never needs, and that a decoder taken over would want (see
// Walls.h): glib tries the desktop's buses on its own, which fail quietly.
bool EnterSeccomp() { return zelk::walls::ShutEscapes() && ShutHelperCalls(); }

// Every capability given up, the bounding set too: a panel run as root must not lend a
// decoder root's rights (raw sockets, routes, any file's owner). Never dumpable: no core,
// and no process of the same user may read its memory.
bool DropCapabilities() {
  bool ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  for (int cap = 0; cap <= 63; ++cap) {
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 1) continue;  // not held, or past the last
    // Without CAP_SETPCAP nothing can be dropped, nor need be: there is nothing to gain
    // it back by, with no exec.
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM) ok = false;
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  ok = ::syscall(SYS_capset, &header, none) == 0 && ok;
  __user_cap_data_struct held[2] = {};
  ok = ::syscall(SYS_capget, &header, held) == 0 && ok;
  for (const auto& d : held) ok = ok && d.effective == 0 && d.permitted == 0 && d.inheritable == 0;
  return ok;
}

bool SetLimit(int resource, rlim_t most) {
  rlimit r{};
  if (::getrlimit(resource, &r) != 0) return false;
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < most) most = r.rlim_max;
  r.rlim_cur = r.rlim_max = most;
  return ::setrlimit(resource, &r) == 0;
}

void AddPathList(std::vector<std::string>& to, const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return;
  std::string list = value;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start && list[start] == '/') to.push_back(list.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string SandboxReport::Missing() const {
  std::string words;
  const auto add = [&](bool there, const char* word) {
    if (there) return;
    if (!words.empty()) words += ' ';
    words += word;
  };
  add(session, "session");
  add(noNewPrivs, "no-new-privs");
  add(noCapabilities, "capabilities");
  add(seccomp, "seccomp");
  add(landlockFs, "landlock");
  add(landlockNet, "landlock-net");
  add(landlockScope, "landlock-scope");
  add(limits, "limits");
  return words;
}

SandboxReport EnterSandbox(const SandboxPlan& plan) {
  SandboxReport report;
  report.session = ::setsid() >= 0 || ::getsid(0) == ::getpid();
  report.noNewPrivs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  // Memory for a 4K decode with its threads' stacks; a file (the snapshot) of 64 MB at
  // most; a few hundred descriptors; no core file of a stream's bytes.
  report.limits = SetLimit(RLIMIT_NOFILE, 512) && SetLimit(RLIMIT_FSIZE, kMostFileBytes) && SetLimit(RLIMIT_CORE, 0) &&
                  (!plan.limitMemory || ZELK_SANITIZED || SetLimit(RLIMIT_AS, rlim_t(6) << 30));
  report.noCapabilities = DropCapabilities();
  report.landlockAbi = LandlockAbi();
  report.landlockFs = EnterLandlock(plan, report.landlockAbi, &report.landlockNet, &report.landlockScope);
  // Landlock holds for this thread and those it starts: any started before escaped it.
  if (report.landlockFs) {
    int threads = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
      while (const dirent* e = ::readdir(tasks))
        if (e->d_name[0] != '.') ++threads;
      ::closedir(tasks);
    }
    if (threads != 1) report.landlockFs = report.landlockNet = report.landlockScope = false;
  }
  report.seccomp = report.noNewPrivs && EnterSeccomp();
  return report;
}

SandboxPlan GStreamerPlan(const std::string& ownExe) {
  SandboxPlan plan;
  // Of /proc only its own folder and the machine's figures: another process's folder
  // (the panel's memory, its environment) is not beneath them, even for root, whom
  // Landlock's ptrace rule lets through.
  plan.readable = {"/usr", "/lib", "/lib64", "/lib32", "/etc", "/proc/self", "/proc/cpuinfo", "/proc/meminfo", "/proc/stat",
                   "/proc/sys", "/sys", "/run/systemd/resolve", "/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"};
  plan.devices = {"/dev/dri"};
  AddPathList(plan.readable, "GST_PLUGIN_PATH");
  AddPathList(plan.readable, "GST_PLUGIN_PATH_1_0");
  AddPathList(plan.readable, "GST_PLUGIN_SYSTEM_PATH");
  AddPathList(plan.readable, "GST_PLUGIN_SYSTEM_PATH_1_0");
  if (const char* registry = std::getenv("GST_REGISTRY")) plan.readable.push_back(registry);
  const auto slash = ownExe.rfind('/');
  if (slash != std::string::npos && slash > 0) plan.readable.push_back(ownExe.substr(0, slash));
  plan.limitMemory = !ZELK_SANITIZED;
  return plan;
}

}  // namespace video
