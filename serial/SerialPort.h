// The serial link as the panel has it: one line (a device or a serial device server, see
// Link.h) run by the line's own process (zelk-line, PortEngine.h), which this object
// starts with the first open and speaks to over one channel (LineWire.h). The line
// process holds the stops of what moves and writes them whenever the panel goes, or
// stops renewing its holds (the dead-man's switch). Every received block is handed over
// on the owner's thread.
#pragma once

#include "LineSettings.h"
#include "LineWire.h"
#include "Link.h"
#include "PortSettings.h"
#include "Tls.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

struct PortReceiveInfo {
  std::uint32_t portNumber;
  std::uint32_t byteCount;
  // When the port thread read the block (steady clock, µs). The window may serve it
  // much later; what belongs together on the line is judged by this time.
  std::int64_t receivedUs = 0;
};

// The owner's side of the link (the gimbal's session). Every call comes on the thread that
// called InitPort.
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
  // The panel did not renew its holds in time (its window thread stood still): the line
  // wrote `stops` held stops by itself. Said once the window thread runs again.
  virtual void OnDeadMan(int stops) { (void)stops; }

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
  // system for other users of a device, a connection to a server) runs elsewhere while
  // this thread goes on serving its events, but for the operator's input, which waits
  // until the open is over.
  int InitPort(SerialPortOwner* owner, unsigned portNumber, unsigned baud = 19200, wchar_t parity = L'N',
               unsigned dataBits = 8, unsigned stopBitsCode = 0, unsigned events = 9,
               unsigned writeBufferSize = 512, unsigned readIntervalTimeout = 1000,
               unsigned readTotalMultiplier = 1000, unsigned readTotalConstant = 1000,
               unsigned writeTotalMultiplier = 1000, unsigned writeTotalConstant = 1000);
  int Open(SerialPortOwner* owner, unsigned portNumber, const zelk::serial::PortSettings& settings);
  int StartMonitoring();
  int IsOpened() const { return m_opened ? 1 : 0; }
  // Whether the line's process has told something this thread has not served yet.
  bool NewsWaiting() const;
  // Serves now what the line's process has told: a decision on the line's state (the
  // operator's open or close) is taken on what the line is, not on what it was.
  void CatchUp();
  // On return the line is closed: every held stop went out first, no further hand-over
  // comes. A hand-over under way is served while waiting; a report or give-up that the
  // owner has not seen yet is shown, never dropped.
  void ClosePort();
  // Copies the bytes and returns. Bytes written while no line is open are dropped: a
  // frame must never go out long after the operator's action.
  void WriteToPort(const unsigned char* bytes, std::uint32_t count);

  // A start whose stop the line holds (one per slot, a motion): `start` goes out as
  // WriteToPort's bytes do and replaces whatever the slot held. With `durationUs` > 0
  // the line writes `stop` that long after the start went out, on the steady clock, so
  // that nothing the window does stretches a pulse; otherwise it waits for WriteStop.
  // Whatever ends the line (a close, the line given up, the panel gone) writes the stops
  // it holds first. `stopped` is called on the owner's thread with the steady time (µs)
  // when the line wrote the stop by itself. False when no line is open.
  bool WriteStart(int slot, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs,
                  std::function<void(std::int64_t)> stopped);
  // The slot's stop goes out now, in order behind what was queued before it.
  void WriteStop(int slot, std::vector<unsigned char> stop);
  // The stop the slot holds goes out now, in order: false when it holds none (the line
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

  bool MonitorRunning() const { return m_monitoring; }

  // Where COM<n> links name ports (the list's own devices need none).
  void SetPortsFolder(std::string folder) { m_portsFolder = std::move(folder); }
  const std::string& PortsFolder() const { return m_portsFolder; }
  // How long a serial device server may take to answer, name lookup included.
  static constexpr int kDefaultConnectLimitMs = 3000;
  void SetConnectLimit(int ms) { m_connectLimitMs = ms; }
  // The [tls] files for the next open.
  void SetTlsFiles(const zelk::serial::TlsFiles& files) { m_tlsFiles = files; }
  // An open under way gives up at once (a signal, the window ending): InitPort
  // returns 0 without a box. Only until the next InitPort begins.
  void AbandonOpen();
  // The gimbal is moving: a link that can tell whether its server is still there
  // watches it (Link::DueInMs).
  void SetMoving(bool moving);
  // How long the line waits for a hold to be renewed before it stops it (ms); the
  // window thread renews while anything without a time of its own moves.
  static constexpr int kDefaultDeadManMs = 500;
  void SetDeadMan(int ms) { m_deadManMs = ms; }
  int DeadManMs() const { return m_deadManMs; }
  // The line's process, while it runs (tests).
  pid_t LinePid() const { return m_linePid; }
  // As this process's end would be, to the line: its channel closed, nothing asked or
  // said (tests; the line writes every held stop and ends).
  void Orphan();

  // A received block is at most this long; a faster line gives more blocks.
  static constexpr std::size_t kMaxBlock = 16384;

 private:
  struct Held {
    int slot = 0;
    std::uint64_t id = 0;
    bool timed = false;
    std::function<void(std::int64_t)> stopped;
  };
  enum class Wait { None, Opened, Closed };

  bool StartLine();
  void LineGone(bool tell);
  void Send(const zelk::serial::wire::Out& message);
  void FlushOutbox();
  // Reads and handles what the line has said, at most `most` packets; false when the
  // channel has ended.
  bool Pump(int most, bool boxesWait);
  void Handle(const unsigned char* data, std::size_t size, bool boxesWait);
  void Served(std::uint64_t seq);
  bool WaitFor(Wait what, int limitMs);
  void Renew();
  void ForgetHeld();
  std::vector<Held>::iterator FindSlot(int slot);

  SerialPortOwner* m_owner = nullptr;
  unsigned m_portNumber = 0;
  std::string m_portsFolder;
  int m_connectLimitMs = kDefaultConnectLimitMs;
  int m_deadManMs = kDefaultDeadManMs;
  zelk::serial::TlsFiles m_tlsFiles;
  bool m_opened = false;
  bool m_monitoring = false;
  int m_channel = -1;
  pid_t m_linePid = -1;
  std::string m_lineFor;  // the servers (and TLS files) its process is walled in for; empty: a tty
  QSocketNotifier* m_reader = nullptr;
  QSocketNotifier* m_writer = nullptr;
  QTimer* m_renew = nullptr;
  std::deque<std::vector<unsigned char>> m_outbox;  // what the channel had no room for yet
  std::vector<Held> m_held;                         // the stops the line holds, as this side knows them
  std::deque<Held> m_replaced;                      // timed stops replaced: their word may still come
  std::uint64_t m_nextId = 0;
  Wait m_waiting = Wait::None;
  bool m_waitDone = false;
  zelk::serial::Opened m_openResult;
  std::atomic<bool> m_abandonOpen{false};
  int m_pumping = 0;
  std::uint64_t m_session = 0;  // one an open: a box closed late belongs to its own
};
