// The pseudo-terminal lines that stand in for a gimbal's serial line (the simulator,
// the tests, the benchmark), and the COM<n> links that name ports. Plain C++: the
// simulator links it without Qt.
#pragma once

#include <string>

namespace zelk::lines {

// A pseudo-terminal pair: raw both ways, the master non-blocking, both close-on-exec.
struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string device;  // the terminal side, /dev/pts/<n>
};
// False (with errno set) when no pair can be had.
bool OpenRawPty(PtyPair& pair);

// Links device as COM<number> in the ports folder, making the folders and replacing an
// old link. Returns the link's path, or an empty string (with errno set).
std::string LinkPort(const std::string& portsFolder, int number, const std::string& device);

}  // namespace zelk::lines
