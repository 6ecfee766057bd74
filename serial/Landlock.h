// Landlock by its system calls: what a process of ours that reads outside data may open
// and connect to. The system's headers may predate the ABI the kernel offers, so the
// interface is written out here. Plain C++, no library.
#pragma once

#include <string>
#include <vector>

namespace zelk::walls {

// 0: no Landlock; else the newest ABI the kernel speaks.
int LandlockAbi();

struct LandlockPlan {
  std::vector<std::string> readable;  // files read, folders read and listed
  std::vector<std::string> devices;   // read, written and controlled (a tty, /dev/dri)
  std::vector<std::string> writable;  // folders new files are made and written in
  std::vector<int> tcpPorts;          // the only TCP ports it may connect to; none bound
};

struct Landlocked {
  bool fs = false;
  bool net = false;    // TCP ruled (ABI 4 and later)
  bool scope = false;  // no signal out of the walls, no abstract socket (ABI 6)
};

// Irreversible, for the calling thread and the threads it starts from now on; threads
// started before keep their rights, so it is entered before there are any. A path that
// is not there is granted nothing and is no failure.
Landlocked EnterLandlock(const LandlockPlan& plan, int abi);

// How many threads the process has now (the walls above hold only for one alone).
int ThreadCount();

}  // namespace zelk::walls
