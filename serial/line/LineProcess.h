// The line's own process: the engine, the channel to the panel that started it, and the
// dead-man's switch. What the engine says goes to the panel in order; when the panel is
// gone (the channel ends, for whatever reason), every held stop goes out at once, the
// link ends in order, and the process ends. While a link runs, its port thread reads the
// channel itself (a press goes to the line without waking another thread); what that
// thread cannot do there (an open, a close, the panel's end) it hands back to the main
// loop, in order. Plain C++.
#pragma once

#include "LineWire.h"
#include "PortEngine.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::serial {

class LineProcess final : public PortSink, public PortInbox {
 public:
  explicit LineProcess(int channel);
  ~LineProcess();
  // Serves the channel until the panel is gone or a signal ends it; the exit status.
  int Run();

  void Block(std::uint64_t seq, std::int64_t receivedUs, std::string bytes) override;
  void Warning(std::uint64_t seq, PortStep step, int error) override;
  void GivenUp(std::uint64_t seq, LinkEnd how, int error, bool stopsLost) override;
  void StopWritten(std::uint64_t id, std::int64_t atUs) override;

  int Descriptor() const override { return m_channel; }
  bool Ready() override;
  void Released() override;

  // The longest the switch may be set to, and its default (ms).
  static constexpr int kDeadManDefaultMs = 500;

 private:
  using Clock = std::chrono::steady_clock;
  // In order behind what waits already; never blocks the port thread.
  void Post(const wire::Out& message);
  void Flush();
  bool Handle(const unsigned char* data, std::size_t size);
  void Open(std::string device, OpenRequest request);
  void JoinOpener();
  void Renewed() { m_renewedUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }
  int DeadManDueMs() const;
  void DeadManTurn();
  void WakeMain();
  // The main loop's: what the port thread handed back first, then the channel.
  bool ReadChannel(std::vector<unsigned char>& packet);
  void LetPortRead();

  int m_channel;
  int m_wake = -1;  // the main loop's: something waits to go out, the channel is back
  PortEngine m_engine;
  std::vector<unsigned char> m_portPacket;  // the port thread's
  std::mutex m_sendMutex;
  std::deque<std::vector<unsigned char>> m_outbox;  // under m_sendMutex
  std::thread m_opener;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_opening{false};
  bool m_walled = false;  // the first open's walls are entered
  std::atomic<int> m_deadManMs{kDeadManDefaultMs};
  std::atomic<std::int64_t> m_renewedUs{0};
  // True from the main loop's handing the channel to the port thread until that thread
  // says it reads it no more; only the one it names reads the channel.
  std::atomic<bool> m_portReads{false};
  std::mutex m_handMutex;
  std::vector<unsigned char> m_handedBack;  // under m_handMutex: a message it did not take
  bool m_handedBackGone = false;           // under m_handMutex: it saw the panel's end
};

}  // namespace zelk::serial
