#include "SerialPort.h"

#include "Links.h"
#include "Mailbox.h"
#include "PortInfo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using zelk::serial::Io;
using zelk::serial::LinkEnd;
using zelk::serial::Opened;
using zelk::serial::PortStep;

const QString kInitCaption = QStringLiteral("COM InitPort Error");
const QString kWaitCaption = QStringLiteral("COM WaitCommEvent Error");
const QString kWarningCaption = QStringLiteral("Application Error");

QString StepName(PortStep step) {
  switch (step) {
    case PortStep::GetCommState: return QStringLiteral("GetCommState()");
    case PortStep::SetCommState: return QStringLiteral("SetCommState()");
    case PortStep::ReadFile: return QStringLiteral("ReadFile()");
    default: return QStringLiteral("WriteFile()");
  }
}

QString Warning(PortStep step, int error, unsigned port) {
  return QStringLiteral("WARNING:  %1 Failed with the following error: \n%2\nPort: %3\n")
      .arg(StepName(step), QString::fromLocal8Bit(std::strerror(error)))
      .arg(port);
}

// Errors after which the line is of no further use: it has gone away or hung up.
bool IsHangup(int e) {
  switch (e) {
    case EIO: case ENXIO: case ENODEV: case EBADF: case EPIPE:
    // a network line
    case ECONNRESET: case ECONNABORTED: case ETIMEDOUT: case ENOTCONN: case EHOSTUNREACH: case ENETUNREACH: case ENETDOWN:
      return true;
    default:
      return false;
  }
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Finding the device and opening it (a scan of /proc for other users of a tty, a
// connection to a server) on a thread of its own. The caller's thread turns its event
// loop meanwhile, leaving the operator's input for later, so the window paints and a
// signal is served. An attempt that is given up ends by itself and closes what it made.
Opened OpenWhileServing(const std::string& portsFolder, unsigned portNumber, zelk::serial::OpenRequest request,
                        const std::atomic<bool>& abandon) {
  struct Attempt {
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    std::atomic<bool> cancel{false};
    Opened result;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread helper([attempt, portsFolder, portNumber, request]() mutable {
    const QString device = CSerialPortInfo(portsFolder).deviceFor(static_cast<int>(portNumber));
    Opened o;
    if (device.isEmpty()) {
      o.failure = Opened::Failure::NotFound;
      o.error = ENOENT;
    } else {
      request.cancel = &attempt->cancel;
      o = zelk::serial::OpenLink(device.toLocal8Bit().toStdString(), request);
    }
    std::lock_guard<std::mutex> lk(attempt->mutex);
    if (attempt->abandoned) return;  // what it opened is closed here
    attempt->result = std::move(o);
    attempt->done = true;
  });
  // The name lookup of a server has no limit of its own.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.connectLimitMs + 2000);
  auto finished = [&]() -> bool {
    std::lock_guard<std::mutex> lk(attempt->mutex);
    if (attempt->done) return true;
    const bool late = std::chrono::steady_clock::now() >= end;
    if (!late && !abandon) return false;
    attempt->abandoned = true;
    attempt->cancel = true;
    attempt->result.failure = late ? Opened::Failure::NotFound : Opened::Failure::Cancelled;
    attempt->result.error = late ? ETIMEDOUT : ECANCELED;
    return true;
  };
  if (QCoreApplication::instance()) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (finished()) loop.quit();
    });
    check.start(5);
    if (!finished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  } else {
    while (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A finished attempt's thread is gone at once; one given up ends by itself.
  bool abandoned;
  {
    std::lock_guard<std::mutex> lk(attempt->mutex);
    abandoned = attempt->abandoned;
  }
  if (abandoned)
    helper.detach();
  else
    helper.join();
  std::lock_guard<std::mutex> lk(attempt->mutex);
  return std::move(attempt->result);
}

}  // namespace

CSerialPort::CSerialPort() { m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

CSerialPort::~CSerialPort() {
  ClosePort();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CSerialPort::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void CSerialPort::SetMoving(bool moving) {
  if (m_moving.exchange(moving) != moving) Wake();
}

// InitPort's reports, on the window thread: shown, and InitPort goes on at once.
void CSerialPort::ReportFromInit(SerialPortOwner* owner, const QString& caption, const QString& text) {
  if (owner) owner->OnPortReport(caption, text, nullptr);
}

int CSerialPort::InitPort(SerialPortOwner* owner, unsigned portNumber, unsigned baud, wchar_t parity,
                          unsigned dataBits, unsigned stopBitsCode, unsigned events, unsigned writeBufferSize,
                          unsigned readIntervalTimeout, unsigned readTotalMultiplier, unsigned readTotalConstant,
                          unsigned writeTotalMultiplier, unsigned writeTotalConstant) {
  zelk::serial::PortSettings s;
  s.baud = baud;
  s.parity = zelk::serial::PortSettings::ParityOf(parity);
  s.dataBits = dataBits;
  s.stopBits = zelk::serial::PortSettings::StopBitsOf(stopBitsCode);
  s.events = events;
  s.writeBufferSize = writeBufferSize;
  s.timeouts = {readIntervalTimeout, readTotalMultiplier, readTotalConstant, writeTotalMultiplier, writeTotalConstant};
  return Open(owner, portNumber, s);
}

int CSerialPort::Open(SerialPortOwner* owner, unsigned portNumber, const zelk::serial::PortSettings& settings) {
  ClosePort();
  m_abandonOpen = false;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_owner = owner;
  }
  m_portNumber = portNumber;
  if (!m_mailbox) m_mailbox = std::make_unique<Mailbox>([this] { ServeHandover(BoxWait::Yes); });

  zelk::serial::OpenRequest request;
  request.settings = settings;
  request.connectLimitMs = m_connectLimitMs.load();
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    request.tls = m_tlsFiles;
  }
  Opened o = OpenWhileServing(m_portsFolder, portNumber, request, m_abandonOpen);
  switch (o.failure) {
    case Opened::Failure::None:
      break;
    case Opened::Failure::NotFound:
      // Refused, unreachable, silent or unknown servers too: as for a device that is not there.
      ReportFromInit(owner, kInitCaption, QStringLiteral("COM%1 ERROR_FILE_NOT_FOUND,Error Code:%2").arg(portNumber).arg(o.error));
      return 0;
    case Opened::Failure::Denied:
      ReportFromInit(owner, kInitCaption, QStringLiteral("COM%1 ERROR_ACCESS_DENIED,Error Code:%2").arg(portNumber).arg(o.error));
      return 0;
    case Opened::Failure::Tls:
      if (owner) owner->OnTlsRefused(portNumber, o.tls, QString::fromStdString(o.detail));
      return 0;
    case Opened::Failure::NotALine:
    case Opened::Failure::Cancelled:
      return 0;
  }
  if (owner && !o.note.empty()) owner->OnLinkNote(QString::fromStdString(o.note));
  if (o.warning != PortStep::None) ReportFromInit(owner, kWarningCaption, Warning(o.warning, o.warningError, portNumber));
  std::lock_guard<std::mutex> lk(m_mutex);
  m_link = std::move(o.link);
  m_opened = true;
  return 1;
}

int CSerialPort::StartMonitoring() {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (!m_link || m_thread.joinable()) return 0;
  m_stop = false;
  m_threadDone = false;
  m_abandon = false;
  m_threadRunning = true;
  m_thread = std::thread(&CSerialPort::ThreadMain, this);
  return 1;
}

void CSerialPort::ClosePort() {
  m_stop = true;
  Wake();
  std::unique_lock<std::mutex> lk(m_mutex);
  while (!m_threadDone) {
    const bool pending = m_postedSeq > m_doneSeq;
    if (pending && m_takenSeq < m_postedSeq) {
      // Serve the hand-over here: the port thread may be waiting for the window
      // thread that is waiting for it. A box is shown without waiting for the
      // operator: the line is being closed anyway.
      lk.unlock();
      ServeHandover(BoxWait::No);
      lk.lock();
      continue;
    }
    if (pending) {
      // Taken already: closing from inside a hand-over, or its box is still up. Let
      // the port thread go.
      m_abandon = true;
      m_cv.notify_all();
    }
    m_cv.wait(lk);
  }
  lk.unlock();
  if (m_thread.joinable()) m_thread.join();
  // A block read before the stop is still the window's.
  ServeHandover(BoxWait::No);
  lk.lock();
  ReleaseLine();
  m_stop = false;
  std::uint64_t drained;
  [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &drained, sizeof drained);
}

void CSerialPort::ReleaseLine() {
  m_link.reset();
  m_opened = false;
  m_queue.clear();  // nothing is kept for a later open
  m_pulses.clear();
}

void CSerialPort::WriteToPort(const unsigned char* bytes, std::uint32_t count) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_opened) return;
    m_queue.emplace_back(bytes, bytes + count);
  }
  Wake();
}

bool CSerialPort::WriteStart(int slot, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs,
                             std::function<void(std::int64_t)> stopped) {
  if (start.empty() || stop.empty() || durationUs < 0) return false;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_opened) return false;
    // The new start replaces the slot's motion, and its stop the one held.
    m_pulses.erase(std::remove_if(m_pulses.begin(), m_pulses.end(), [slot](const Pulse& p) { return p.slot == slot; }),
                   m_pulses.end());
    m_queue.push_back(std::move(start));
    m_pulses.push_back(Pulse{slot, std::move(stop), durationUs, 0, std::move(stopped)});
  }
  Wake();
  return true;
}

void CSerialPort::WriteStop(int slot, std::vector<unsigned char> stop) {
  if (stop.empty()) return;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_pulses.erase(std::remove_if(m_pulses.begin(), m_pulses.end(), [slot](const Pulse& p) { return p.slot == slot; }),
                   m_pulses.end());
    if (!m_opened) return;
    m_queue.push_back(std::move(stop));
  }
  Wake();
}

bool CSerialPort::WriteHeldStop(int slot) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    const auto it = std::find_if(m_pulses.begin(), m_pulses.end(), [slot](const Pulse& p) { return p.slot == slot; });
    if (it == m_pulses.end()) return false;
    if (m_opened) m_queue.push_back(std::move(it->stop));
    m_pulses.erase(it);
  }
  Wake();
  return true;
}

bool CSerialPort::WritePulse(int slot, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs,
                             std::function<void(std::int64_t)> stopped) {
  if (durationUs <= 0 || PulseRunning(slot)) return false;
  return WriteStart(slot, std::move(start), std::move(stop), durationUs, std::move(stopped));
}

bool CSerialPort::EndPulseNow(int slot) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    const auto it = std::find_if(m_pulses.begin(), m_pulses.end(), [slot](const Pulse& p) { return p.slot == slot; });
    if (it == m_pulses.end()) return false;
    it->dueUs = 1;  // long due: the next turn sends it
  }
  Wake();
  return true;
}

bool CSerialPort::DropPulse(int slot) {
  std::lock_guard<std::mutex> lk(m_mutex);
  const auto it = std::find_if(m_pulses.begin(), m_pulses.end(), [slot](const Pulse& p) { return p.slot == slot; });
  if (it == m_pulses.end()) return false;
  m_pulses.erase(it);
  return true;
}

bool CSerialPort::PulseRunning(int slot) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return std::any_of(m_pulses.begin(), m_pulses.end(), [slot](const Pulse& p) { return p.slot == slot; });
}

// How long the port thread may wait: the link's own turn or the next pulse's stop.
int CSerialPort::PulseDueInMs(int linkDueMs) {
  std::lock_guard<std::mutex> lk(m_mutex);
  const std::int64_t now = NowUs();
  int due = linkDueMs;
  for (const Pulse& p : m_pulses) {
    if (p.dueUs == 0) continue;
    const int ms = static_cast<int>(std::max<std::int64_t>(0, (p.dueUs - now + 999) / 1000));
    due = due < 0 ? ms : std::min(due, ms);
  }
  return due;
}

// The stops that are due (all of them before the line ends) go behind what was taken
// already: a start still waiting for room on the line must never follow its own stop.
void CSerialPort::SendDuePulses(Outbox& out, bool all) {
  std::vector<Pulse> due;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    const std::int64_t now = NowUs();
    for (auto it = m_pulses.begin(); it != m_pulses.end();) {
      if (all || (it->dueUs != 0 && it->dueUs <= now)) {
        due.push_back(std::move(*it));
        it = m_pulses.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Pulse& p : due) {
    out.blocks.push_back(m_link->Encode(std::move(p.stop)));
    if (p.stopped) p.stopped(NowUs());
  }
}

void CSerialPort::ForgetOwner(SerialPortOwner* owner) {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (m_owner == owner) m_owner = nullptr;
}

// True when the hand-over is done on return: a report waits for its box if asked to.
bool CSerialPort::Deliver(SerialPortOwner* owner, const Handover& h, std::uint64_t seq, BoxWait wait) {
  if (h.kind == HandKind::Block) {
    owner->OnPortReceived(h.bytes.data(), PortReceiveInfo{m_portNumber, static_cast<std::uint32_t>(h.bytes.size() - 1), h.receivedUs});
    return true;
  }
  std::function<void()> closed;
  if (wait == BoxWait::Yes) closed = [this, seq] { FinishHandover(seq); };
  owner->OnPortReport(h.caption, h.text, std::move(closed));
  if (h.kind == HandKind::GivenUp) owner->OnPortGivenUp(h.stopsLost);
  return wait == BoxWait::No;
}

void CSerialPort::FinishHandover(std::uint64_t seq) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_doneSeq < seq) m_doneSeq = seq;
    m_cv.notify_all();
  }
  Wake();  // the port thread reads the line again
}

// Window thread: takes the hand-over that the port thread posted, if nobody has.
void CSerialPort::ServeHandover(BoxWait wait) {
  std::unique_lock<std::mutex> lk(m_mutex);
  if (m_takenSeq >= m_postedSeq) return;
  const std::uint64_t seq = m_takenSeq = m_postedSeq;
  const Handover h = std::move(m_hand);
  SerialPortOwner* owner = m_owner;
  lk.unlock();
  if (!owner || Deliver(owner, h, seq, wait)) FinishHandover(seq);
}

bool CSerialPort::BlockPending() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_doneSeq < m_postedSeq;
}

void CSerialPort::PostBlock(Handover h) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_hand = std::move(h);
    ++m_postedSeq;
    m_cv.notify_all();  // a ClosePort waiting on the window thread serves it
  }
  m_mailbox->Post();
}

void CSerialPort::HandOver(Handover h) {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_cv.wait(lk, [&] { return m_doneSeq >= m_postedSeq || m_abandon; });  // a block first
  m_hand = std::move(h);
  const std::uint64_t seq = ++m_postedSeq;
  m_cv.notify_all();
  lk.unlock();
  m_mailbox->Post();
  lk.lock();
  m_cv.wait(lk, [&] { return m_doneSeq >= seq || m_abandon; });
  if (m_doneSeq < seq) m_doneSeq = seq;
}

// Port thread: a warning whose box the thread waits for.
void CSerialPort::ReportFromPortThread(PortStep step, int error) {
  Handover h;
  h.kind = HandKind::Report;
  h.caption = kWarningCaption;
  h.text = Warning(step, error, m_portNumber);
  HandOver(std::move(h));
}

// The stops of what moves are written before the line is let go, so that a server
// that is only frozen forwards them when it wakes; the link then ends in order. Past a
// hang-up a write may still be taken (a socket whose peer is gone takes bytes until its
// reset comes back), but nothing forwards it: a held stop counts as lost.
CSerialPort::Step CSerialPort::GiveUp(Outbox& out, int error, LinkEnd how) {
  bool held;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    held = !m_pulses.empty();
  }
  const bool delivered = WriteBeforeClose(out);
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    ReleaseLine();
  }
  Handover h;
  h.kind = HandKind::GivenUp;
  h.stopsLost = held && (!delivered || how != LinkEnd::Silent);
  switch (how) {
    case LinkEnd::Refused:  // as a device that another program holds
      h.caption = kInitCaption;
      h.text = QStringLiteral("COM%1 ERROR_ACCESS_DENIED,Error Code:%2").arg(m_portNumber).arg(error);
      break;
    case LinkEnd::Silent:
      h.caption = kWaitCaption;
      h.text = QStringLiteral("COM%1 the server does not answer,Error Code:%2").arg(m_portNumber).arg(error);
      break;
    case LinkEnd::HungUp:
      h.caption = kWaitCaption;
      h.text = QStringLiteral("COM%1 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:%2").arg(m_portNumber).arg(error);
      break;
  }
  HandOver(std::move(h));
  return Step::GaveUp;
}

// Stop first, then the queued blocks, then the line: each turn writes what it can,
// waits, and reads once. A block waiting for the window holds up reading only: frames
// go on being written meanwhile.
void CSerialPort::ThreadMain() {
  Outbox out;
  Step step = Step::GoOn;
  while (!m_stop && step == Step::GoOn) {
    step = WriteQueued(out);
    if (step == Step::GaveUp || m_stop) break;
    step = Turn(out);
  }
  if (step == Step::GoOn) WriteBeforeClose(out);
  std::lock_guard<std::mutex> lk(m_mutex);
  ReleaseLine();
  m_threadDone = true;
  m_threadRunning = false;
  m_cv.notify_all();
}

void CSerialPort::TakeQueued(Outbox& out) {
  std::lock_guard<std::mutex> lk(m_mutex);
  const bool took = !m_queue.empty();
  while (!m_queue.empty()) {
    out.blocks.push_back(m_link->Encode(std::move(m_queue.front())));
    m_queue.pop_front();
  }
  // A pulse is timed from its start's going out, which is now.
  if (took)
    for (Pulse& p : m_pulses)
      if (p.dueUs == 0 && p.durationUs > 0) p.dueUs = NowUs() + p.durationUs;
}

// One write of what is left of the first block: 0 when bytes went out, otherwise the
// error (EAGAIN when the line took nothing).
int CSerialPort::WriteFront(Outbox& out) {
  std::vector<unsigned char>& block = out.blocks.front();
  const Io w = m_link->Send(block.data() + out.sent, block.size() - out.sent);
  if (w.result == Io::Result::Again) return EAGAIN;
  if (w.result != Io::Result::Done) return w.error;
  out.sent += w.count;
  if (out.sent == block.size()) {
    out.blocks.pop_front();
    out.sent = 0;
  }
  return 0;
}

// Writes the queued blocks, oldest first, until they are out or the line is full.
CSerialPort::Step CSerialPort::WriteQueued(Outbox& out) {
  TakeQueued(out);
  out.full = false;
  while (!out.blocks.empty() && !m_stop) {
    const int e = WriteFront(out);
    if (e == 0 || e == EINTR) continue;
    if (e == EAGAIN) {
      out.full = true;  // the tail waits for room
      break;
    }
    if (IsHangup(e)) return GiveUp(out, e);
    out.blocks.pop_front();  // a block the line refuses is not retried
    out.sent = 0;
    ReportFromPortThread(PortStep::WriteFile, e);
  }
  return Step::GoOn;
}

// What was handed over before the close still goes out (the stops that are sent as
// the operator closes the port), within a limit: a line that takes nothing cannot
// hold the close up.
bool CSerialPort::WriteBeforeClose(Outbox& out) {
  TakeQueued(out);
  SendDuePulses(out, true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (!out.blocks.empty()) {
    const int e = WriteFront(out);
    if (e == 0 || e == EINTR) continue;
    if (e != EAGAIN) return false;  // the line is going anyway
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd room{m_link->Descriptor(), POLLOUT, 0};
    if (left <= 0 || ::poll(&room, 1, static_cast<int>(left)) <= 0) return false;
  }
  return true;
}

// Waits for the stop, a new block to write (both through the wake-up), room for a
// waiting tail, the line to have something to say (unless a block still waits for
// the window), or the link's own turn.
CSerialPort::Step CSerialPort::Turn(Outbox& out) {
  const bool pending = BlockPending();
  const short wanted = static_cast<short>((pending ? 0 : POLLIN) | (out.full ? POLLOUT : 0));
  const short events = wanted != 0 ? m_link->Events(wanted) : 0;
  // What the link holds already is read without waiting.
  const bool buffered = !pending && m_link->Buffered();
  pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {events != 0 ? m_link->Descriptor() : -1, events, 0}};
  const int n = ::poll(fds, 2, buffered ? 0 : PulseDueInMs(m_link->DueInMs(m_moving)));
  if (n < 0) return errno == EINTR ? Step::GoOn : GiveUp(out, errno);
  if (fds[0].revents & POLLIN) {
    std::uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &v, sizeof v);
  }
  if (fds[1].revents & POLLNVAL) return GiveUp(out, EBADF);
  SendDuePulses(out, false);
  if (m_link->DueInMs(m_moving) == 0) {
    const Io t = m_link->Tick(m_moving);
    if (t.result == Io::Result::Ended) return GiveUp(out, t.error, t.end);
    if (t.result == Io::Result::Failed && IsHangup(t.error)) return GiveUp(out, t.error);
  }
  short seen = static_cast<short>(fds[1].revents & (POLLIN | POLLHUP | POLLERR));
  if (buffered) seen |= POLLIN;
  if (!pending && seen != 0 && !m_stop) return ReadOnce(out, seen);
  return Step::GoOn;
}

// Reads what the line has, up to a bound, and hands it over as one block.
CSerialPort::Step CSerialPort::ReadOnce(Outbox& out, short events) {
  m_received.clear();
  const Io r = m_link->Receive(m_received, kMaxBlock);
  switch (r.result) {
    case Io::Result::Done:
      if (!m_received.empty()) {
        Handover h;
        h.kind = HandKind::Block;
        h.receivedUs = NowUs();
        h.bytes.reserve(m_received.size() + 1);
        h.bytes.assign(m_received.begin(), m_received.end());
        h.bytes.push_back('\0');  // the block also reads as a string
        PostBlock(std::move(h));
      }
      return Step::GoOn;
    case Io::Result::Again:
      return events & (POLLHUP | POLLERR) ? GiveUp(out, EIO) : Step::GoOn;
    case Io::Result::Ended:
      return GiveUp(out, r.error, r.end);
    case Io::Result::Failed:
      if (IsHangup(r.error)) return GiveUp(out, r.error);
      ReportFromPortThread(PortStep::ReadFile, r.error);
      return Step::GoOn;
  }
  return Step::GoOn;
}

