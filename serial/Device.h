// What the link asks of a device beyond its line settings: that no other process has
// it open, and that a USB adapter hands received bytes over without waiting.
#pragma once

#include <string>

namespace zelk::serial {

// True when a process other than this one has the terminal `device` (a link followed)
// open, as the kernel lists it under /proc/<pid>/fd. Processes this user may
// not inspect are passed over. Asked by the panel before its line's process opens the
// device: walled in, that process may look at no other.
bool HeldByAnotherProcess(const std::string& device);

// USB-serial adapters keep received bytes until a latency timer runs out (16 ms by
// default); the low-latency flag asks the driver to pass them on at once. Drivers
// that do not know the request (pseudo-terminals, some adapters) are left alone.
struct LatencyState {
  bool changed = false;  // the flag was raised here and must be lowered on close
  int previousFlags = 0;
};
LatencyState RequestLowLatency(int fd);
void RestoreLatency(int fd, const LatencyState& state);

}  // namespace zelk::serial
