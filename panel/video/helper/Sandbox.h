// What the video helper gives up before it touches a stream: the code most likely to be
// taken over by crafted bytes runs with almost no rights. Plain C++ and the kernel's own
// interfaces (seccomp through libseccomp, Landlock by its system calls).
#pragma once

#include <string>
#include <vector>

namespace video {

// The most the helper may write to one file (a recording's segment is kept below it).
inline constexpr unsigned long long kMostFileBytes = 64ull << 20;

struct SandboxPlan {
  std::vector<std::string> readable;  // folders and files it may read (libraries, plugins, /etc…)
  std::vector<std::string> devices;   // folders of devices it may read, write and control (/dev/dri)
  std::vector<std::string> writable;  // folders it may make files in and write them (a clip's, a repair's)
  int tcpPort = 0;                    // the one TCP port it may connect to; 0: none
  bool limitMemory = true;            // off under a sanitizer, which maps terabytes of shadow
};

struct SandboxReport {
  bool session = false;     // its own session: no controlling terminal, out of the panel's group
  bool noNewPrivs = false;
  bool noCapabilities = false;  // none held, the bounding set emptied where it could be
  bool seccomp = false;
  bool landlockFs = false;
  bool landlockNet = false;  // TCP connect and bind ruled (Landlock ABI 4 and later)
  bool landlockScope = false;  // no signal out of the walls, no abstract socket (ABI 6)
  bool limits = false;
  bool namespaces = false;  // users, processes, IPC, host name and cgroups of its own
  int landlockAbi = 0;
  // The parts that are not in place, as words ("landlock-net seccomp"); empty: all are.
  std::string Missing() const;
};

// Irreversible: rules added to this process and every thread it starts from now on.
// Threads started before (GStreamer's) keep their rights for the filter and Landlock,
// so it is called before the pipeline starts any.
SandboxReport EnterSandbox(const SandboxPlan& plan);

// The readable folders a GStreamer helper needs: the system's libraries and settings,
// GStreamer's plugin and registry paths from the environment, and its own folder.
SandboxPlan GStreamerPlan(const std::string& ownExe);

}  // namespace video
