// Connections to serial device servers that are still ending in order after their link
// has gone (see TcpLink): ser2net may drop what it reads together with the end of the
// connection, and the last thing written is a stop, so the end waits for the server's
// answer to a question asked after it, or a while after the last write. They end on a
// thread of their own; neither the port thread nor the window thread waits for them.
// A new connection to the same server waits for them (or takes a raw one back), and
// the program waits for them before it ends. Plain C++.
#pragma once

#include "Transport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

struct sockaddr;

namespace zelk::serial::ending {

using Clock = std::chrono::steady_clock;

// Hands the connection `fd` over: it ends once `answer` has come back `answers` times
// (0: it only waits), at the latest at `until`. `mayTakeBack`: a plain raw connection,
// which a new link to the same server may take over as it is. False (and nothing is
// taken) when it cannot wait: the caller ends it at once.
bool Add(int fd, std::unique_ptr<Transport>& transport, std::vector<unsigned char> answer, int answers, Clock::time_point until,
         bool mayTakeBack);

// Ends `fd` in order now: TLS says goodbye, the socket is shut for writing and closed
// without a reset.
void EndInOrder(int fd, std::unique_ptr<Transport> transport);

// A raw connection of ours to exactly this server address that is still ending, given
// back (its descriptor, connected, non-blocking; fd -1 when none) with the time it was
// to end at: a stop written on it last still needs that long.
struct Taken {
  int fd = -1;
  Clock::time_point until;
};
Taken TakeBack(const sockaddr* address);

// Waits until no connection of ours to the host of `address` (any port: a server
// serves one device on several) is still ending, or `until`, or `cancel`. False when
// one still is.
bool WaitForHost(const sockaddr* address, Clock::time_point until, const std::atomic<bool>* cancel);

// Whether a connection of ours to the host of `address` (null: any) has ended within `within`: a
// server may still hold the device for a moment after (ser2net: about 60 ms), and
// refuse a new connection as "in use".
bool EndedLately(const sockaddr* address, Clock::duration within);

// Waits until every connection still ending has ended, each at most until its own
// bound. For the program's end: the stops written last must not die with it.
void Finish();

}  // namespace zelk::serial::ending
