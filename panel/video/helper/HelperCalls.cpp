#include "HelperCalls.h"

#include <linux/prctl.h>

namespace video {

// Derived from traces of the helper on every kind of stream it plays (RTSP over UDP and
// TCP, rtsps, HTTP multipart, RTP by SDP and by UDP), review, clips, repair, snapshots
// and recordings, in the plain and both sanitizer builds. What the deny-lists before it
// rule (a socket's family and kind, a clone's flags, another process's priority or
// limits, a file's owner and mode) is ruled there still. Left out, though seen: mkdir
// (glib's settings cache, which Landlock refuses anyway).
const std::vector<zelk::walls::Allowed>& HelperCalls() {
  static const std::vector<zelk::walls::Allowed> calls = {
      // The panel's words, the stream, the shared memory, the files it may read or make.
      {"read", ""},
      {"write", ""},
      {"readv", ""},
      {"writev", "GStreamer's logs; a socket's message in parts"},
      {"pread64", "a recording's index looked for (repair); review"},
      {"pwrite64", "a recording's header written back"},
      {"lseek", ""},
      {"close", ""},
      {"openat", "libraries, plugins, settings; a recording made, a file reviewed (Landlock rules which)"},
      {"newfstatat", ""},
      {"fstat", ""},
      {"statx", ""},
      {"statfs", ""},
      {"fstatfs", "the recordings' disk, its free space"},
      {"fsync", "a segment finished to the disk"},
      {"fdatasync", ""},
      {"syncfs", "a segment's folder"},
      {"getdents64", "plugin and module folders"},
      {"readlink", "a plugin's path; its own folder"},
      {"access", "glib's and libgcrypt's checks"},
      {"faccessat", ""},
      {"faccessat2", "a segment's name taken or free"},
      {"fcntl", "descriptor flags"},
      {"umask", "glib"},
      // Any request, on what Landlock lets it open: a hardware decoder's (/dev/dri) are
      // many and the driver's own; a terminal's input is ended by the escapes' filter.
      {"ioctl", ""},
      // Waiting and waking.
      {"poll", "glib's main loops, GStreamer's sockets"},
      {"ppoll", ""},
      {"eventfd2", "glib's wake-ups"},
      {"socketpair", "GStreamer's wake-ups (a pair of its own, connected to nothing)"},
      {"pipe2", "the address sanitizer's checks"},
      {"futex", ""},
      // The camera: RTSP over TCP, RTP and RTCP over UDP, HTTP.
      {"socket", "families and kinds ruled by the escapes and the helper's own filter"},
      {"connect", "the camera (Landlock rules the TCP port)"},
      {"bind", "RTP and RTCP ports"},
      {"getsockname", ""},
      {"getpeername", ""},
      {"getsockopt", ""},
      {"setsockopt", "buffer sizes, TTL, keep-alive"},
      {"sendto", ""},
      {"sendmsg", "RTSP requests, RTCP reports"},
      {"sendmmsg", "a name lookup"},
      {"recvfrom", ""},
      {"recvmsg", "RTP packets"},
      {"recvmmsg", ""},
      {"shutdown", ""},
      // Memory.
      {"mmap", "memory, libraries, the shared pictures"},
      {"munmap", ""},
      {"mprotect", ""},
      {"madvise", ""},
      {"mremap", ""},
      {"brk", ""},
      {"mlock", "libgcrypt's secure memory (rtsps), within its limit"},
      {"munlock", ""},
      {"get_mempolicy", "a decoder's memory by NUMA node"},
      {"set_mempolicy", ""},
      // Threads: their names and priorities are their own (the escapes refuse another's).
      {"clone", "threads only (the escapes end any other kind)"},
      {"set_robust_list", ""},
      {"rseq", ""},
      {"exit", ""},
      {"exit_group", ""},
      {"gettid", ""},
      {"getpid", ""},
      {"getppid", "its panel gone"},
      {"getuid", ""},
      {"geteuid", ""},
      {"getgid", ""},
      {"getegid", ""},
      {"sched_yield", ""},
      {"sched_getaffinity", "how many decoding threads"},
      {"sched_getattr", "a streaming thread's priority"},
      {"sched_setattr", ""},
      {"sched_getparam", ""},
      {"sched_getscheduler", ""},
      {"sched_get_priority_max", ""},
      {"sched_get_priority_min", ""},
      {"getpriority", ""},
      {"setpriority", ""},
      {"prctl", "a thread's name; no-new-privileges asked again", 0, {PR_SET_NAME, PR_GET_NAME, PR_SET_NO_NEW_PRIVS, PR_GET_DUMPABLE}},
      {"prlimit64", "its own limits read", 0, {0}},
      {"getrlimit", ""},
      {"getrusage", ""},
      {"tgkill", "abort() on itself only", 0, {zelk::walls::kSelf}},
      {"kill", "on itself only", 0, {zelk::walls::kSelf}},
      {"rt_sigaction", ""},
      {"rt_sigprocmask", ""},
      {"rt_sigreturn", ""},
      {"sigaltstack", ""},
      {"restart_syscall", ""},
      // Time and chance.
      {"clock_gettime", "where the vDSO does not answer"},
      {"clock_getres", ""},
      {"gettimeofday", ""},
      {"clock_nanosleep", ""},
      {"nanosleep", ""},
      {"getrandom", "RTP's sequence and SSRC, TLS"},
      {"uname", ""},
      {"sysinfo", ""},
  };
  return calls;
}

}  // namespace video
