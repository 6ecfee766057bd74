// The calls a process of ours that reads outside data never needs, and that one taken over
// would want (the decoder of the picture, the line to the gimbal): shut off by seccomp.
// Plain C++ over libseccomp.
#pragma once

namespace zelk::walls {

// Irreversible, for every thread of the process (those running now too): new programs,
// new processes and namespaces, tracing, the kernel's own machinery (modules, mounts,
// keys, bpf, io_uring), a terminal's input, and the priority, limits and scheduling of
// any process but this one each end the process or fail; sockets other than the
// Internet's and the kernel's routing news fail quietly (a desktop bus is the way out of
// any sandbox). Needs no-new-privileges first. False when the filter is not in place.
bool ShutEscapes();

}  // namespace zelk::walls
