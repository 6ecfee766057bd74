// What the link asks of a device beyond its line settings: that no other process has
// it open, and that a USB adapter hands received bytes over without waiting.
#pragma once

namespace zelk::serial {

// True when a process other than this one (or the one named ours) has the device of fd
// open, as the kernel lists it under /proc/<pid>/fd. Processes this user may not inspect
// are passed over.
bool HeldByAnotherProcess(int fd);

// The line's own process opens devices for its panel: what the panel holds is not
// another user's.
void AlsoOurs(int pid);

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
