// Connections to serial device servers that are still ending in order after their link
// has gone (see TcpLink). ser2net drops what it has read but not yet written to its
// device when the connection's end comes, and the last thing written is a stop; its
// answer to a Telnet question comes as it reads, not as it writes to the device. So a
// connection ends only a while (kSettle) after the server has shown it read everything
// (the answer to a question asked after the stop), or, where it cannot be asked (raw),
// a while after the last write: a frozen server that wakes has that long to write it.
// They end on a thread of their own; neither the port thread nor the window thread
// waits for them. A new link to the same address takes its connection back as it is; a
// new connection to the same host waits for ours to end; the program waits for them
// before it ends. Plain C++.
#pragma once

#include "Transport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct sockaddr;

namespace zelk::serial::ending {

using Clock = std::chrono::steady_clock;

// How long after the evidence a connection still stays.
constexpr std::chrono::milliseconds kSettle{1000};
// The longest a connection waits for the server's answers.
constexpr std::chrono::seconds kLongestEnd{10};

struct Ending {
  std::string address;  // the link's own ("rfc2217://host:port"): a new link to it takes it back
  std::vector<unsigned char> answer;  // what the server says to the question asked last
  int answers = 0;                    // how many times it is still to come
  // Without answers to wait for: when it may end (the last write and kSettle).
  Clock::time_point noSoonerThan;
};

// Hands the connection `fd` over: it ends kSettle after `answer` has come back `answers`
// times, or at `noSoonerThan` when none is awaited; at the latest kLongestEnd from now.
// False (and nothing is taken) when it cannot wait: the caller ends it at once.
bool Add(int fd, std::unique_ptr<Transport>& transport, Ending ending);

// Ends `fd` in order now: TLS says goodbye, the socket is shut for writing and closed
// without a reset.
void EndInOrder(int fd, std::unique_ptr<Transport> transport);

// A connection of ours to exactly this link address that is still ending, given back as
// it is (connected, non-blocking, its transport; fd -1 when none) with the time it was
// not to end before: what was written on it last still needs that long. One whose
// answers are still to come is waited for, until `until` or `cancel`: its answers must
// not reach a new link.
struct Taken {
  int fd = -1;
  std::unique_ptr<Transport> transport;
  Clock::time_point noSoonerThan;
};
Taken TakeBack(const std::string& address, Clock::time_point until, const std::atomic<bool>* cancel);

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
