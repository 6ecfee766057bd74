// A TCP connection to a serial device server, made the way a serial line must be:
// within a time limit, without delay for small writes, and with a dead peer noticed.
// Plain C++; blocking, so the panel runs it off its window thread.
#pragma once

#include "NetAddress.h"

#include <atomic>

namespace zelk::serial {

struct Connected {
  int fd = -1;     // non-blocking, close-on-exec; -1 on failure
  int error = 0;   // errno of the failure; ENOENT for a name that does not resolve,
                   // ECANCELED when `cancel` was set
};

// `cancel`, when set, ends the wait for the connection at once (the name lookup has no
// way to be ended: it finishes by itself). A connection of ours to the same host that is
// still ending is waited for first: the server serves its device to one client.
Connected ConnectTo(const NetAddress& address, int limitMs, const std::atomic<bool>* cancel = nullptr);

}  // namespace zelk::serial
