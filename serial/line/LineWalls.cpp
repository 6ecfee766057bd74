/*
 * Builds the two limits the line's process runs under: a table of permitted system calls and a
 * plan of the paths, devices and TCP ports its link may use. main calls AllowLineCalls before it
 * constructs LineProcess, so whatever the line does later, entering the Landlock plan included,
 * has to get by with the table's calls. LinePlan only fills in a plan from the device and the
 * request; applying it is left to its caller. The two depend on each other: a new need of the line
 * may call for a change in both.
 */
#include "LineWalls.h"

#include "Walls.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <climits>
#include <linux/prctl.h>
#include <unistd.h>

namespace zelk::serial {

namespace {

// Derived from traces of the line on a tty, raw TCP, RFC 2217 and both over TLS, in the
// plain and both sanitizer builds; a call glibc may make instead of one of them is
// listed beside it.
const std::vector<walls::Allowed>& LineCalls() {
  // A row may end in a number and a list: the number is the argument looked at, counted from zero,
  // and the list holds the values it may have. For ioctl, 1 is the request, so a new tty request
  // must be added there as well; for prlimit64, 0 is the process id, and the value 0 means the
  // caller itself.
  static const std::vector<walls::Allowed> calls = {
      {"read", "the channel, the line, the wake-ups"},
      {"write", "the line, the wake-ups, a sanitizer's report"},
      {"close", ""},
      {"poll", "every wait: the channel, the line, a connection under way"},
      {"ppoll", "poll as glibc may make it"},
      {"recvfrom", "the channel's packets; the name lookup's answers"},
      {"recvmsg", "the routing news of a name lookup"},
      {"recvmmsg", ""},
      {"sendto", "the channel's packets; the name lookup's questions"},
      {"sendmsg", ""},
      {"sendmmsg", "the name lookup's questions"},
      {"socket", "a server's connection and the name lookup (families and kinds ruled by the escapes)"},
      {"connect", "to the server (its port ruled by Landlock) and the name servers"},
      {"bind", "the routing news a name lookup asks for"},
      {"getsockopt", "a connection's outcome"},
      {"setsockopt", "keep-alive, no delay, the user timeout"},
      {"getsockname", "the name lookup"},
      {"getpeername", "a server that ended a connection at once"},
      {"shutdown", "a link's orderly end"},
      {"openat", "the device, the TLS files, OpenSSL's settings"},
      {"newfstatat", "the device's kind; a TLS file's size"},
      {"fstat", ""},
      {"statx", ""},
      {"lseek", "a TLS file read"},
      {"readlink", "its own folder, where the TLS library is"},
      {"access", "the TLS library looked for"},
      {"faccessat", ""},
      {"faccessat2", ""},
      {"flock", "a tty held by one line only"},
      {"fcntl", "descriptor flags"},
      {"ioctl", "the tty's settings, modem lines, queues and exclusive use; nothing else", 1,
       {TCGETS, TCSETS, TCSETSW, TCSETSF, TCGETS2, TCSETS2, TCSETSW2, TCSETSF2, TCFLSH, TCSBRK, TCXONC, FIONREAD, TIOCOUTQ,
        TIOCEXCL, TIOCNXCL, TIOCGSERIAL, TIOCSSERIAL, TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, FIONBIO, FIOCLEX, FIONCLEX}},
      {"eventfd2", "the wake-ups"},
      {"signalfd4", "the end asked by a signal"},
      {"pipe2", "the address sanitizer's own checks"},
      {"mmap", "memory; the TLS library loaded"},
      {"munmap", ""},
      {"mprotect", ""},
      {"madvise", ""},
      {"mremap", ""},
      {"brk", ""},
      {"futex", "threads"},
      {"clone", "threads only (the escapes end any other kind)"},
      {"set_robust_list", "a new thread"},
      {"rseq", "a new thread"},
      {"exit", "a thread's end"},
      {"exit_group", "the process's end"},
      {"sched_yield", "a sanitizer's locks"},
      {"sched_getaffinity", "a sanitizer counting CPUs"},
      {"gettid", ""},
      {"getpid", ""},
      {"getppid", ""},
      {"getuid", ""},
      {"geteuid", ""},
      {"getgid", ""},
      {"getegid", ""},
      {"tgkill", "abort() on itself only", 0, {walls::kSelf}},
      {"prlimit64", "its own limits read (the escapes refuse another's)", 0, {0}},
      {"prctl", "a thread's name; no-new-privileges asked again", 0, {PR_SET_NAME, PR_GET_NAME, PR_SET_NO_NEW_PRIVS, PR_GET_DUMPABLE}},
      {"rt_sigaction", ""},
      {"rt_sigprocmask", ""},
      {"rt_sigreturn", ""},
      {"sigaltstack", "a sanitizer's signal stack"},
      {"restart_syscall", ""},
      {"clock_gettime", "time, where the vDSO does not answer"},
      {"clock_getres", ""},
      {"gettimeofday", ""},
      {"clock_nanosleep", "a connection made again after a refusal"},
      {"nanosleep", ""},
      {"getrandom", "TLS; the name lookup's ids"},
      {"uname", "the name lookup"},
      {"sysinfo", "OpenSSL"},
      {"landlock_create_ruleset", "its walls, entered at the first open"},
      {"landlock_add_rule", ""},
      {"landlock_restrict_self", ""},
  };
  // The table is a function-local static, built at the first call, so the reference stays good
  // after the return.
  return calls;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the count it returns.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  // "/opt/zelk/zelk-line" has its last slash at index 9, which leaves "/opt/zelk". A program
  // directly under the root gives an empty string, which LinePlan treats like a failed readlink:
  // no folder is added.
  return exe.substr(0, exe.rfind('/'));
}

}  // namespace

// If the first step fails, the second is not tried. On false main exits with 2 before any line
// exists, so a half-applied state never gets to run.
bool AllowLineCalls() { return walls::ShutEscapes() && walls::AllowOnly(LineCalls()); }

walls::LandlockPlan LinePlan(const std::string& device, const OpenRequest& request) {
  walls::LandlockPlan plan;
  // Libraries, host names, the resolver, OpenSSL's settings and the system's CA store.
  plan.readable = {"/usr", "/lib", "/lib64", "/lib32", "/etc", "/run/systemd/resolve", "/proc/self", "/dev/null", "/dev/urandom"};
  const std::string own = ProgramFolder();
  if (!own.empty()) plan.readable.push_back(own);
  for (const std::string* file : {&request.tls.ca, &request.tls.cert, &request.tls.key})
    if (!file->empty()) plan.readable.push_back(*file);
  // Whether the text parses as a network address decides the kind of link: an address gets ports
  // and no device, anything else is taken as a device path and gets no ports.
  if (const auto address = ParseLinkAddress(device)) {
    // A long answer of a name server comes over TCP.
    plan.tcpPorts = request.serverPorts;
    // Appended after the assignment, which would otherwise wipe it out: serverPorts of 4001 and
    // 4002 with a link to 4003 give 4001, 4002, 4003, 53. std::stoi throws on text that does not
    // start with a number, so the parsed port must be numeric.
    plan.tcpPorts.push_back(std::stoi(address->where.port));
    plan.tcpPorts.push_back(53);
  } else {
    plan.devices = {device};
  }
  return plan;
}

}  // namespace zelk::serial
