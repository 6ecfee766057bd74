// The serial link: one line (a device or a serial device server, see Link.h), one port
// thread, a write queue, and the hand-over of every received block to the owner's
// thread.
#pragma once

#include "Link.h"
#include "LineSettings.h"
#include "PortSettings.h"
#include "Tls.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Mailbox;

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
  // The link has given the line up; its report has just been shown. The stops of what
  // moved were written first; `stopsLost`: some could not be (the device is gone), so
  // the gimbal may still be moving.
  virtual void OnPortGivenUp(bool stopsLost) = 0;
  // A TLS server refused (InitPort returns 0): the owner says why, in its language.
  virtual void OnTlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail) = 0;
  // What the link says of itself once it is open (the TLS version and the server's
  // certificate), for the record.
  virtual void OnLinkNote(const QString& note) = 0;

 protected:
  ~SerialPortOwner() = default;
};

class CSerialPort {
 public:
  CSerialPort();
  ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Nonzero when the line was opened (also when a setting step failed and was
  // reported), 0 when it could not be opened. The work of opening (a scan of the
  // system for other users of a device, a connection to a server) runs on a thread of
  // its own while this thread goes on serving its events, but for the operator's
  // input, which waits until the open is over.
  int InitPort(SerialPortOwner* owner, unsigned portNumber, unsigned baud = 19200, wchar_t parity = L'N',
               unsigned dataBits = 8, unsigned stopBitsCode = 0, unsigned events = 9,
               unsigned writeBufferSize = 512, unsigned readIntervalTimeout = 1000,
               unsigned readTotalMultiplier = 1000, unsigned readTotalConstant = 1000,
               unsigned writeTotalMultiplier = 1000, unsigned writeTotalConstant = 1000);
  int Open(SerialPortOwner* owner, unsigned portNumber, const zelk::serial::PortSettings& settings);
  int StartMonitoring();
  int IsOpened() const { return m_opened.load() ? 1 : 0; }
  // On return the port thread has ended, no further hand-over comes and the line is
  // closed. A hand-over under way is served while waiting; a report or give-up that
  // the window has not seen yet is shown, never dropped.
  void ClosePort();
  // Copies the bytes and returns. Bytes written while no line is open are dropped: a
  // frame must never go out long after the operator's action.
  void WriteToPort(const unsigned char* bytes, std::uint32_t count);

  // A start whose stop the port holds (one per slot, a motion): `start` goes out as
  // WriteToPort's bytes do and replaces whatever the slot held. With `durationUs` > 0
  // the port thread writes `stop` that long after the start went out, on the steady
  // clock, so that nothing the window does stretches a pulse; otherwise it waits for
  // WriteStop. Whatever ends the line (a close, the line given up) writes the stops it
  // holds first. `stopped` is called on the port thread with the steady time (µs) when
  // the port wrote the stop by itself. False when no line is open.
  bool WriteStart(int slot, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs,
                  std::function<void(std::int64_t)> stopped);
  // The slot's stop goes out now, in order behind what was queued before it.
  void WriteStop(int slot, std::vector<unsigned char> stop);
  // The stop the slot holds goes out now, in order: false when it holds none (the port
  // has written it by itself, and said so through its `stopped`).
  bool WriteHeldStop(int slot);
  // WriteStart with a duration, refused while the slot holds a stop.
  bool WritePulse(int slot, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs,
                  std::function<void(std::int64_t)> stopped);
  // The slot's stop goes out now rather than when due: true when it had not gone yet.
  bool EndPulseNow(int slot);
  // The slot's stop is dropped (another start replaces the motion): true when it had
  // not gone yet.
  bool DropPulse(int slot);
  bool PulseRunning(int slot) const;

  // The owner is going away: later hand-overs are dropped.
  void ForgetOwner(SerialPortOwner* owner);

  bool MonitorRunning() const { return m_threadRunning.load(); }

  // Where COM<n> links name ports (the list's own devices need none).
  void SetPortsFolder(std::string folder) { m_portsFolder = std::move(folder); }
  const std::string& PortsFolder() const { return m_portsFolder; }
  // How long a serial device server may take to answer, name lookup included.
  static constexpr int kDefaultConnectLimitMs = 3000;
  void SetConnectLimit(int ms) { m_connectLimitMs = ms; }
  // The [tls] files for the next open.
  void SetTlsFiles(const zelk::serial::TlsFiles& files) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_tlsFiles = files;
  }
  // An open under way gives up at once (a signal, the window ending): InitPort
  // returns 0 without a box. Only until the next InitPort begins.
  void AbandonOpen() { m_abandonOpen = true; }
  // The gimbal is moving: a link that can tell whether its server is still there
  // watches it (Link::DueInMs).
  void SetMoving(bool moving);

  // A received block is at most this long; a faster line gives more blocks.
  static constexpr std::size_t kMaxBlock = 16384;

 private:
  enum class HandKind { Block, Report, GivenUp };
  struct Handover {
    HandKind kind = HandKind::Block;
    std::vector<char> bytes;  // the block and its NUL
    std::int64_t receivedUs = 0;
    QString caption, text;
    bool stopsLost = false;  // GivenUp: a stop held for a motion could not be written
  };

  enum class Step { GoOn, GaveUp };
  enum class BoxWait { No, Yes };
  struct Outbox {
    std::deque<std::vector<unsigned char>> blocks;  // taken from the queue, as the line takes them
    std::size_t sent = 0;                           // bytes of the first already written
    bool full = false;                              // the line took no more
  };

  struct Pulse {
    int slot = 0;
    std::vector<unsigned char> stop;
    std::int64_t durationUs = 0;  // 0: held until WriteStop or the line's end
    std::int64_t dueUs = 0;  // 0: not due (its start is not taken yet, or it has no time)
    std::function<void(std::int64_t)> stopped;
  };

  // Port thread.
  void ThreadMain();
  int PulseDueInMs(int linkDueMs);
  void SendDuePulses(Outbox& out, bool all);
  void TakeQueued(Outbox& out);
  int WriteFront(Outbox& out);
  Step WriteQueued(Outbox& out);
  bool WriteBeforeClose(Outbox& out);  // true when all of it went out
  Step Turn(Outbox& out);
  Step ReadOnce(Outbox& out, short events);
  Step GiveUp(Outbox& out, int error, zelk::serial::LinkEnd how = zelk::serial::LinkEnd::HungUp);
  void ReportFromPortThread(zelk::serial::PortStep step, int error);
  bool BlockPending() const;
  void PostBlock(Handover h);  // returns at once; the next read waits until it is served
  void HandOver(Handover h);   // waits until served (or let go)
  // Window thread.
  void ServeHandover(BoxWait wait);
  bool Deliver(SerialPortOwner* owner, const Handover& h, std::uint64_t seq, BoxWait wait);
  void ReportFromInit(SerialPortOwner* owner, const QString& caption, const QString& text);
  // Either.
  void FinishHandover(std::uint64_t seq);
  void ReleaseLine();  // under m_mutex: closed, not open, queue empty
  void Wake();

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::vector<unsigned char>> m_queue;
  std::vector<Pulse> m_pulses;  // under m_mutex
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_threadRunning{false};
  std::atomic<bool> m_moving{false};
  std::atomic<bool> m_abandonOpen{false};
  std::atomic<int> m_connectLimitMs{kDefaultConnectLimitMs};
  zelk::serial::TlsFiles m_tlsFiles;  // under m_mutex
  bool m_threadDone = true;
  std::unique_ptr<zelk::serial::Link> m_link;  // the port thread's while it runs
  int m_wakeFd = -1;
  std::thread m_thread;
  SerialPortOwner* m_owner = nullptr;
  unsigned m_portNumber = 0;
  std::string m_portsFolder;
  std::unique_ptr<Mailbox> m_mailbox;  // lives on the owner's thread
  std::string m_received;              // the port thread's read buffer

  Handover m_hand;
  std::uint64_t m_postedSeq = 0;  // last hand-over posted by the port thread
  std::uint64_t m_takenSeq = 0;   // last hand-over taken by the window thread
  std::uint64_t m_doneSeq = 0;    // last hand-over finished: served, its box closed, or let go
  bool m_abandon = false;         // the port thread need not wait any longer
};
