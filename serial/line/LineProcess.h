// The line's own process: the engine, the channel to the panel that started it, and the
// dead-man's switch. What the engine says goes to the panel in order; when the panel is
// gone (the channel ends, for whatever reason), every held stop goes out at once, the
// link ends in order, and the process ends. Plain C++.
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

class LineProcess final : public PortSink {
 public:
  explicit LineProcess(int channel);
  ~LineProcess();
  // Serves the channel until the panel is gone or a signal ends it; the exit status.
  int Run();

  void Block(std::uint64_t seq, std::int64_t receivedUs, std::string bytes) override;
  void Warning(std::uint64_t seq, PortStep step, int error) override;
  void GivenUp(std::uint64_t seq, LinkEnd how, int error, bool stopsLost) override;
  void StopWritten(std::uint64_t id, std::int64_t atUs) override;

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

  int m_channel;
  int m_wake = -1;  // the main loop's: something waits to go out
  PortEngine m_engine;
  std::mutex m_sendMutex;
  std::deque<std::vector<unsigned char>> m_outbox;  // under m_sendMutex
  std::thread m_opener;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_opening{false};
  bool m_walled = false;  // the first open's walls are entered
  std::atomic<int> m_deadManMs{kDeadManDefaultMs};
  std::atomic<std::int64_t> m_renewedUs{0};
};

}  // namespace zelk::serial
