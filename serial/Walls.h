// The calls a process of ours that reads outside data never needs, and that one taken over
// would want (the decoder of the picture, the line to the gimbal): shut off by seccomp.
// Plain C++ over libseccomp.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace zelk::walls {

// Irreversible, for every thread of the process (those running now too): new programs,
// new processes and namespaces, tracing, the kernel's own machinery (modules, mounts,
// keys, bpf, io_uring), a terminal's input, and the priority, limits and scheduling of
// any process but this one each end the process or fail; sockets other than the
// Internet's and the kernel's routing news fail quietly (a desktop bus is the way out of
// any sandbox). Needs no-new-privileges first. False when the filter is not in place.
bool ShutEscapes();

// One call a process may make, and why; where it matters, the values one of its
// arguments may take (compared as 32 bits: an ioctl's request, a prctl's option).
struct Allowed {
  Allowed(const char* call, const char* reason, int argument = -1, std::vector<std::uint64_t> allowed = {})
      : name(call), why(reason), arg(argument), values(std::move(allowed)) {}
  const char* name;
  const char* why;
  int arg;                            // the argument narrowed, 0 to 5; -1: any
  std::vector<std::uint64_t> values;  // kSelf: this process's own id
};
inline constexpr std::uint64_t kSelf = ~0ULL;

// Irreversible, for every thread: only the calls listed, and those only with the values
// listed; anything else fails with ENOSYS (what glibc takes for "fall back"). On top of
// ShutEscapes, whose ends and refusals win. Calls this architecture lacks are skipped.
bool AllowOnly(const std::vector<Allowed>& calls);

}  // namespace zelk::walls
