#include "Sandbox.h"

#include "HelperCalls.h"
#include "Landlock.h"
#include "Namespaces.h"
#include "Walls.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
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

// Landlock: reading where libraries, plugins and settings live, writing only new files
// in the recordings' folder, TCP only to the source's port.
zelk::walls::Landlocked EnterLandlock(const SandboxPlan& plan, int abi) {
  zelk::walls::LandlockPlan walls;
  walls.readable = plan.readable;
  walls.devices = plan.devices;
  walls.writable = plan.writable;
  if (plan.tcpPort > 0) walls.tcpPorts.push_back(plan.tcpPort);
  return zelk::walls::EnterLandlock(walls, abi);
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
// Walls.h): glib tries the desktop's buses on its own, which fail quietly. Then only the
// calls it makes (HelperCalls.cpp).
bool EnterSeccomp() { return zelk::walls::ShutEscapes() && ShutHelperCalls() && zelk::walls::AllowOnly(HelperCalls()); }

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
  add(namespaces, "namespaces");
  add(limits, "limits");
  return words;
}

SandboxReport EnterSandbox(const SandboxPlan& plan) {
  SandboxReport report;
  report.namespaces = InOwnNamespaces();
  report.session = ::setsid() >= 0 || ::getsid(0) == ::getpid();
  report.noNewPrivs = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  // Memory for a 4K decode with its threads' stacks; a file (the snapshot) of 64 MB at
  // most; a few hundred descriptors; no core file of a stream's bytes.
  report.limits = SetLimit(RLIMIT_NOFILE, 512) && SetLimit(RLIMIT_FSIZE, kMostFileBytes) && SetLimit(RLIMIT_CORE, 0) &&
                  (!plan.limitMemory || ZELK_SANITIZED || SetLimit(RLIMIT_AS, rlim_t(6) << 30));
  report.noCapabilities = DropCapabilities();
  report.landlockAbi = zelk::walls::LandlockAbi();
  const zelk::walls::Landlocked in = EnterLandlock(plan, report.landlockAbi);
  // Landlock holds for this thread and those it starts: any started before escaped it.
  const bool alone = zelk::walls::ThreadCount() == 1;
  report.landlockFs = in.fs && alone;
  report.landlockNet = in.net && alone;
  report.landlockScope = in.scope && alone;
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
