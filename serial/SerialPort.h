// The serial link: one device, one port thread, a write queue, and a synchronous
// hand-over of every received block to the owner's thread.
#pragma once

#include "Device.h"
#include "LineSettings.h"
#include "NetAddress.h"
#include "NetLink.h"
#include "Telnet.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

struct PortReceiveInfo {
  std::uint32_t portNumber;
  std::uint32_t byteCount;
  // When the port thread read the block (steady clock, µs). The window may serve it
  // much later; what belongs together on the line is judged by this time.
  std::int64_t receivedUs = 0;
};

// The window side of the link. Every call comes on the thread that called InitPort.
class SerialPortOwner {
 public:
  // block[info.byteCount] is a NUL; the block is valid only during the call.
  virtual void OnPortReceived(const char* block, const PortReceiveInfo& info) = 0;
  // A report of the link for the operator: a box with the error icon and OK that
  // belongs to no window and leaves the window working. When `closed` is set, call it
  // once the operator has closed the box: the port thread waits for that.
  virtual void OnPortReport(const QString& caption, const QString& text, std::function<void()> closed) = 0;
  // The link has given the device up; its report has just been shown.
  virtual void OnPortGivenUp() = 0;

 protected:
  ~SerialPortOwner() = default;
};

class CSerialPort {
 public:
  CSerialPort();
  ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Nonzero when the device was opened (also when a setting step failed and was
  // reported), 0 when it could not be opened. The timeouts are accepted for the
  // caller's sake; reads and writes here never time out.
  int InitPort(SerialPortOwner* owner, unsigned portNumber, unsigned baud = 19200, wchar_t parity = L'N',
               unsigned dataBits = 8, unsigned stopBitsCode = 0, unsigned events = 9,
               unsigned writeBufferSize = 512, unsigned readIntervalTimeout = 1000,
               unsigned readTotalMultiplier = 1000, unsigned readTotalConstant = 1000,
               unsigned writeTotalMultiplier = 1000, unsigned writeTotalConstant = 1000);
  int StartMonitoring();
  int IsOpened() const { return m_opened.load() ? 1 : 0; }
  // On return the port thread has ended, no further hand-over comes and the device
  // is closed. A hand-over under way is served while waiting; a report or give-up
  // that the window has not seen yet is shown, never dropped.
  void ClosePort();
  // Copies the bytes and returns. Bytes written while no device is open are dropped:
  // a frame must never go out long after the operator's action.
  void WriteToPort(const unsigned char* bytes, std::uint32_t count);

  // The owner is going away: later hand-overs are dropped.
  void ForgetOwner(SerialPortOwner* owner);

  bool MonitorRunning() const { return m_threadRunning.load(); }

  // How long a serial device server may take to answer, name lookup included.
  static constexpr int kDefaultConnectLimitMs = 3000;
  void SetConnectLimit(int ms) { m_connectLimitMs = ms; }

 private:
  enum class HandKind { Block, Report, GivenUp };
  struct Handover {
    HandKind kind = HandKind::Block;
    std::vector<char> bytes;  // the block and its NUL
    std::int64_t receivedUs = 0;
    QString caption, text;
  };

  enum class Step { GoOn, GaveUp };
  enum class BoxWait { No, Yes };
  struct Outbox {
    std::deque<std::vector<unsigned char>> blocks;  // taken from the queue
    std::size_t sent = 0;                           // bytes of the first already written
    bool full = false;                              // the device took no more
  };

  // Port thread.
  void ThreadMain();
  void TakeQueued(Outbox& out);
  int WriteFront(Outbox& out);
  Step WriteQueued(Outbox& out);
  void WriteBeforeClose(Outbox& out);
  Step WaitForWork(const Outbox& out, short& device);
  Step ReadOnce(short device);
  enum class Why { HungUp, Refused };
  Step GiveUp(int error, Why why = Why::HungUp);
  ssize_t WriteSome(const unsigned char* bytes, std::size_t count);
  std::vector<unsigned char> ForTheLine(std::vector<unsigned char> block) const;
  void ReportFromPortThread(zelk::serial::PortStep step, int error);
  void HandOver(Handover h);  // waits until served
  // Window thread.
  void ServeHandover(BoxWait wait);
  bool Deliver(SerialPortOwner* owner, const Handover& h, std::uint64_t seq, BoxWait wait);
  void ReportFromInit(SerialPortOwner* owner, const QString& caption, const QString& text);
  int OpenNetwork(SerialPortOwner* owner, unsigned portNumber, const zelk::serial::NetAddress& address,
                  unsigned baud, wchar_t parity, unsigned dataBits, unsigned stopBitsCode);
  static zelk::serial::Connected ConnectWhileServing(const zelk::serial::NetAddress& address, int limitMs);
  // Either.
  void FinishHandover(std::uint64_t seq);
  void ReleaseDevice();  // under m_mutex: closed, not open, queue empty
  void Wake();

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::vector<unsigned char>> m_queue;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_threadRunning{false};
  bool m_threadDone = true;
  int m_fd = -1;
  zelk::serial::LatencyState m_latency;
  // A serial device server instead of a device: a socket, Telnet on it for RFC 2217.
  bool m_socket = false;
  std::atomic<int> m_connectLimitMs{kDefaultConnectLimitMs};
  std::unique_ptr<zelk::telnet::Decoder> m_telnet;  // used by the port thread only
  std::chrono::steady_clock::time_point m_connectedAt;
  int m_wakeFd = -1;
  std::thread m_thread;
  SerialPortOwner* m_owner = nullptr;
  unsigned m_portNumber = 0;
  std::unique_ptr<QObject> m_mailbox;  // lives on the owner's thread

  Handover m_hand;
  std::uint64_t m_postedSeq = 0;  // last hand-over posted by the port thread
  std::uint64_t m_takenSeq = 0;   // last hand-over taken by the window thread
  std::uint64_t m_doneSeq = 0;    // last hand-over finished: served, its box closed, or let go
  bool m_abandon = false;         // the port thread need not wait any longer
};
