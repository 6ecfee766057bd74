#include "Walls.h"

#include <seccomp.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace zelk::walls {

bool ShutEscapes() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return false;
  const std::uint32_t kill = SCMP_ACT_KILL_PROCESS;
  bool ok = true;
  const auto rule = [&](std::uint32_t action, int call, unsigned count = 0, scmp_arg_cmp a = {}) {
    if (call < 0) return;  // not on this architecture
    const int r = count == 0 ? seccomp_rule_add(ctx, action, call, 0) : seccomp_rule_add(ctx, action, call, 1, a);
    ok = ok && r == 0;
  };
  for (const char* name : {"execve", "execveat", "mount", "umount2", "pivot_root", "chroot", "keyctl", "add_key", "request_key", "bpf",
                           "init_module", "finit_module", "delete_module", "kexec_load", "kexec_file_load", "unshare", "setns",
                           "fork", "vfork", "process_vm_readv", "process_vm_writev", "perf_event_open", "userfaultfd",
                           "reboot", "swapon", "swapoff", "acct", "quotactl", "open_by_handle_at", "name_to_handle_at",
                           "fsopen", "fsmount", "fsconfig", "move_mount", "open_tree", "mount_setattr", "io_uring_setup",
                           "syslog", "personality", "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid"})
    rule(kill, seccomp_syscall_resolve_name(name));
  // A thread is a clone with CLONE_THREAD; any other clone is a new process or a new
  // namespace. clone3 hides its flags behind a pointer: glibc falls back to clone.
  rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
  constexpr scmp_datum_t kNamespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET |
                                       CLONE_NEWCGROUP;
  // (A sanitizer's leak check, which stops the world with a clone and ptrace, is ended
  // by this at exit: sanitized builds run with detect_leaks=0.)
  rule(kill, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  rule(kill, SCMP_SYS(ptrace));
  for (scmp_datum_t flag = 1; flag != 0 && flag <= kNamespaces; flag <<= 1)
    if (flag & kNamespaces) rule(kill, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
  // Typing into a terminal, the console's own requests.
  rule(kill, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, TIOCSTI));
  rule(kill, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, TIOCLINUX));
  // Another process's limits, priority and scheduling: a CPU limit set on the panel
  // killed it mid-hold. Only the caller's own (0) is allowed: a filter compares an
  // argument once, so its pid or a thread's id is refused as well (a refusal, not an end).
  for (int call : {SCMP_SYS(prlimit64), SCMP_SYS(sched_setaffinity), SCMP_SYS(sched_setscheduler), SCMP_SYS(sched_setparam),
                   SCMP_SYS(sched_setattr)})
    rule(SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A0(SCMP_CMP_NE, 0));
  for (int call : {SCMP_SYS(setpriority), SCMP_SYS(ioprio_set)}) rule(SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A1(SCMP_CMP_NE, 0));
  // Sockets: the Internet's (2, 10) and routing news (16) only.
  for (scmp_datum_t family = 0; family < 16; ++family)
    if (family != AF_INET && family != AF_INET6) rule(SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_EQ, family));
  rule(SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_GT, 16));
  // Filters for every thread there is, should any have started.
  ok = ok && seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

bool AllowOnly(const std::vector<Allowed>& calls) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(ENOSYS));
  if (!ctx) return false;
  // No-new-privileges is set already: the filter is loaded without asking again. A
  // hundred calls are looked up as a tree, not in a row, on every call made.
  bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0) == 0;
  seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
  const scmp_datum_t self = static_cast<scmp_datum_t>(::getpid());
  for (const Allowed& a : calls) {
    const int call = seccomp_syscall_resolve_name(a.name);
    if (call == __NR_SCMP_ERROR) continue;
    if (a.arg < 0 || a.values.empty()) {
      ok = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0 && ok;
      continue;
    }
    for (const std::uint64_t v : a.values) {
      const scmp_datum_t value = v == kSelf ? self : static_cast<scmp_datum_t>(v) & 0xffffffffU;
      const scmp_arg_cmp cmp{static_cast<unsigned>(a.arg), SCMP_CMP_MASKED_EQ, 0xffffffffU, value};
      ok = seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, call, 1, &cmp) == 0 && ok;
    }
  }
  ok = ok && seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

}  // namespace zelk::walls
