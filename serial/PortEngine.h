// The line itself, as the line's own process runs it: one link, one port thread, the
// write queue, and the stops held for what moves (one a slot, each start's). Whatever
// ends the line writes the stops it holds first. What the port thread has to say goes
// to a sink; a block read waits there until it is served before the next is read, and
// a report until its box is closed. Plain C++: no Qt, no window.
#pragma once

#include "LineSettings.h"
#include "Link.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk::serial {

class PortSink {
 public:
  // Each of these comes on the port thread. `seq` names what waits for Served.
  virtual void Block(std::uint64_t seq, std::int64_t receivedUs, std::string bytes) = 0;
  // A step that failed on a line that goes on (a box for the operator).
  virtual void Warning(std::uint64_t seq, PortStep step, int error) = 0;
  // The line is given up: the stops it held were written first; `stopsLost`: some
  // could not be, the gimbal may still be moving.
  virtual void GivenUp(std::uint64_t seq, LinkEnd how, int error, bool stopsLost) = 0;
  // A held stop that the engine wrote by itself (a pulse's time, the dead-man's switch),
  // and when (steady clock, µs).
  virtual void StopWritten(std::uint64_t id, std::int64_t atUs) = 0;

 protected:
  ~PortSink() = default;
};

// A channel the port thread reads between its writes, so that what comes on it goes to
// the line without waking another thread first. Ready comes on the port thread when the
// descriptor is readable: false hands the channel back (the port thread reads it no
// more). Released comes on the port thread as it ends while it still read the channel.
class PortInbox {
 public:
  virtual int Descriptor() const = 0;
  virtual bool Ready() = 0;
  virtual void Released() = 0;

 protected:
  ~PortInbox() = default;
};

class PortEngine {
 public:
  explicit PortEngine(PortSink& sink);
  ~PortEngine();
  PortEngine(const PortEngine&) = delete;
  PortEngine& operator=(const PortEngine&) = delete;

  // The opened link becomes the engine's; the port thread starts.
  void Start(std::unique_ptr<Link> link);
  bool Running() const { return m_running.load(); }
  // Every stop held goes out, what was queued before it too (within a bound), then the
  // port thread ends and the link is let go: on return the line is closed.
  void Close();
  // What waited for its turn on the sink has been served.
  void Served(std::uint64_t seq);
  // The port thread reads `inbox` from now on, while it waits for a block to be served
  // too; false when no port thread runs (the caller reads it itself).
  bool Serve(PortInbox& inbox);

  void Write(std::vector<unsigned char> bytes);
  // A start whose stop the slot holds from now on (replacing what it held), known by
  // `id`; with durationUs > 0 the port thread writes the stop that long after the start
  // went out, on the steady clock, and says so (StopWritten). False when not running.
  bool WriteStart(int slot, std::uint64_t id, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs);
  // The slot's stop, given, goes out now (whatever it held is dropped).
  void WriteStop(int slot, std::vector<unsigned char> stop);
  // The stop the slot holds for `id` goes out now, in order: false when it holds none
  // for it (written already, or replaced).
  bool WriteHeldStop(int slot, std::uint64_t id);
  // A pulse's stop now rather than when due; dropped (a stronger start replaced it).
  bool EndPulseNow(int slot, std::uint64_t id);
  bool DropPulse(int slot, std::uint64_t id);
  // The gimbal is moving: a link that can tell whether its server is still there
  // watches it.
  void SetMoving(bool moving);
  // The dead-man's switch: every held stop that has no time of its own goes out now,
  // each said as written by itself. How many went.
  int StopHeldNow();
  // Whether a held stop without a time of its own is held (something the operator holds moves).
  bool HoldsUntimed() const;

  // A received block is at most this long; a faster line gives more blocks.
  static constexpr std::size_t kMaxBlock = 16384;

 private:
  enum class Step { GoOn, GaveUp };
  struct Outbox {
    std::deque<std::vector<unsigned char>> blocks;
    std::size_t sent = 0;
    bool full = false;
  };
  struct Held {
    int slot = 0;
    std::uint64_t id = 0;
    std::vector<unsigned char> stop;
    std::int64_t durationUs = 0;  // 0: until written on request or the line's end
    std::int64_t dueUs = 0;       // 0: not due (its start not taken yet, or no time)
  };

  void ThreadMain();
  std::vector<Held>::iterator FindHeld(int slot, std::uint64_t id);  // under m_mutex
  int DueInMs(int linkDueMs);
  void SendDue(Outbox& out, bool all);
  void TakeQueued(Outbox& out);
  int WriteFront(Outbox& out);
  Step WriteQueued(Outbox& out);
  bool WriteBeforeClose(Outbox& out);
  Step Turn(Outbox& out);
  Step ReadOnce(Outbox& out, short events);
  Step GiveUp(Outbox& out, int error, LinkEnd how = LinkEnd::HungUp);
  std::uint64_t NextSeq();
  void WaitServed(std::uint64_t seq);
  PortInbox* Inbox();
  void ReadInbox(PortInbox* inbox);
  bool BlockPending() const;
  void Wake();

  PortSink& m_sink;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::vector<unsigned char>> m_queue;  // under m_mutex
  std::vector<Held> m_held;                        // under m_mutex
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_moving{false};
  std::uint64_t m_postedSeq = 0;  // under m_mutex
  std::uint64_t m_servedSeq = 0;  // under m_mutex
  std::unique_ptr<Link> m_link;   // the port thread's while it runs
  PortInbox* m_inbox = nullptr;   // under m_mutex
  int m_wakeFd = -1;
  std::thread m_thread;
  std::string m_received;
};

}  // namespace zelk::serial
