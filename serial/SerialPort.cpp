#include "SerialPort.h"

#include "PortInfo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using zelk::serial::LinkEnd;
using zelk::serial::Opened;
using zelk::serial::PortStep;
namespace wire = zelk::serial::wire;

const QString kInitCaption = QStringLiteral("COM InitPort Error");
const QString kWaitCaption = QStringLiteral("COM WaitCommEvent Error");
const QString kWarningCaption = QStringLiteral("Application Error");

// How often the window thread renews a hold, against the line's bound.
constexpr int kRenewMs = 100;
// How long a close may take at the most: the line writes what it holds within 250 ms.
constexpr int kCloseLimitMs = 3000;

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

// The line's program: beside this one (a build, or a test beside its build), else where
// the package puts it. Never from a search path.
std::string LineProgram() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  const std::string here = std::string(self, std::size_t(n)).substr(0, std::string(self, std::size_t(n)).rfind('/') + 1);
  if (::access((here + "zelk-line").c_str(), X_OK) == 0) return here + "zelk-line";
  return here + ZELK_LINE_DIR_FROM_BIN "/zelk-line";
}

// The device a number names, and for a server, what the line's walls are built from:
// every server port the ports folder names.
struct Target {
  QString device;
  std::string walledFor;  // empty for a tty
  bool heldElsewhere = false;
  std::vector<int> serverPorts;
};

Target TargetFor(const std::string& portsFolder, unsigned portNumber) {
  Target t;
  std::vector<int> ports;
  for (const PortEntry& e : CSerialPortInfo(portsFolder).entries()) {
    if (e.number == static_cast<int>(portNumber)) t.device = e.device;
    if (const auto address = zelk::serial::ParseLinkAddress(e.device.toStdString())) ports.push_back(std::stoi(address->where.port));
  }
  if (t.device.isEmpty()) return t;
  const std::string device = t.device.toLocal8Bit().toStdString();
  if (const auto address = zelk::serial::ParseLinkAddress(device)) {
    ports.push_back(std::stoi(address->where.port));
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    t.serverPorts = ports;
    t.walledFor = "net";
    for (const int port : ports) t.walledFor += ' ' + std::to_string(port);
  } else {
    // A program that opened the line without a lock (a terminal program, a modem
    // manager probing ports) would take half of the replies.
    t.heldElsewhere = zelk::serial::HeldByAnotherProcess(device);
  }
  return t;
}

// Finding the device a number names may scan the system (other users of a tty): off the
// owner's thread, which meanwhile turns its event loop but for the operator's input. A
// search given up ends by itself.
Target TargetWhileServing(const std::string& portsFolder, unsigned portNumber, const std::atomic<bool>& abandon) {
  struct Found {
    std::mutex mutex;
    bool done = false;
    Target target;
  };
  auto found = std::make_shared<Found>();
  std::thread helper([found, portsFolder, portNumber] {
    Target target = TargetFor(portsFolder, portNumber);
    std::lock_guard<std::mutex> lk(found->mutex);
    found->target = std::move(target);
    found->done = true;
  });
  const auto finished = [&] {
    std::lock_guard<std::mutex> lk(found->mutex);
    return found->done || abandon;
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
  std::lock_guard<std::mutex> lk(found->mutex);
  if (!found->done) {
    helper.detach();
    return {};
  }
  helper.join();
  return std::move(found->target);
}

}  // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
  m_owner = nullptr;
  ClosePort();
  LineGone(false);
}

// The line's process with its end of a fresh channel as descriptor 3; nothing else of
// ours goes with it (every other descriptor here is close-on-exec, and it closes the rest).
bool CSerialPort::StartLine() {
  if (m_channel >= 0) return true;
  const std::string program = LineProgram();
  int pair[2];
  if (program.empty() || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], wire::kChannelFd);
  char* argv[] = {const_cast<char*>("zelk-line"), nullptr};
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (e != 0) {
    ::close(pair[0]);
    return false;
  }
  m_linePid = pid;
  m_channel = pair[0];
  ::fcntl(m_channel, F_SETFL, ::fcntl(m_channel, F_GETFL) | O_NONBLOCK);
  if (QCoreApplication::instance()) {
    m_reader = new QSocketNotifier(m_channel, QSocketNotifier::Read);
    QObject::connect(m_reader, &QSocketNotifier::activated, [this] {
      if (!Pump(64, true)) LineGone(true);
    });
    m_writer = new QSocketNotifier(m_channel, QSocketNotifier::Write);
    m_writer->setEnabled(false);
    QObject::connect(m_writer, &QSocketNotifier::activated, [this] { FlushOutbox(); });
    m_renew = new QTimer;
    m_renew->setInterval(kRenewMs);
    QObject::connect(m_renew, &QTimer::timeout, [this] { Renew(); });
  }
  return true;
}

// The line's process has ended (or is let go): its channel closed, the process reaped
// once it has finished its own end, which may take its link's orderly end. Ended by
// itself while the line was open, it is told as a hang-up: what it held may not have
// gone out.
void CSerialPort::LineGone(bool tell) {
  const bool held = !m_held.empty();
  const bool wasOpen = m_opened || m_monitoring;
  delete std::exchange(m_reader, nullptr);
  delete std::exchange(m_writer, nullptr);
  delete std::exchange(m_renew, nullptr);
  if (m_channel >= 0) ::close(std::exchange(m_channel, -1));
  m_outbox.clear();
  if (m_linePid > 0) {
    const pid_t pid = std::exchange(m_linePid, -1);
    if (::waitpid(pid, nullptr, WNOHANG) == 0) std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
  m_opened = false;
  m_monitoring = false;
  ForgetHeld();
  if (m_waiting != Wait::None) m_waitDone = true;
  if (!tell || !wasOpen || !m_owner) return;
  m_owner->OnPortReport(kWaitCaption, QStringLiteral("COM%1 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:%2").arg(m_portNumber).arg(EPIPE),
                        nullptr);
  if (m_owner) m_owner->OnPortGivenUp(held);
}

void CSerialPort::Orphan() {
  if (m_reader) m_reader->setEnabled(false);
  LineGone(false);
}

// In order; what the channel has no room for waits here and goes when it has.
void CSerialPort::Send(const wire::Out& message) {
  if (m_channel < 0) return;
  if (m_outbox.empty() && wire::Send(m_channel, message, MSG_DONTWAIT)) return;
  if (!m_outbox.empty() || errno == EAGAIN || errno == EWOULDBLOCK) {
    m_outbox.push_back(message.Packet());
    if (m_writer) m_writer->setEnabled(true);
  }
}

void CSerialPort::FlushOutbox() {
  while (!m_outbox.empty() && m_channel >= 0) {
    const std::vector<unsigned char>& p = m_outbox.front();
    const ssize_t n = ::send(m_channel, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    m_outbox.pop_front();
  }
  if (m_writer) m_writer->setEnabled(!m_outbox.empty());
}

bool CSerialPort::NewsWaiting() const {
  if (m_channel < 0) return false;
  pollfd p{m_channel, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

void CSerialPort::CatchUp() {
  if (m_channel >= 0 && m_pumping == 0 && !Pump(64, true)) LineGone(true);
}

bool CSerialPort::Pump(int most, bool boxesWait) {
  if (m_channel < 0) return false;
  ++m_pumping;
  std::vector<unsigned char> packet(wire::kMaxMessage + 1);
  bool alive = true;
  for (int i = 0; i < most && m_channel >= 0; ++i) {
    const ssize_t n = ::recv(m_channel, packet.data(), packet.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (n <= 0 || std::size_t(n) > wire::kMaxMessage) {
      alive = false;
      break;
    }
    Handle(packet.data(), std::size_t(n), boxesWait);
  }
  --m_pumping;
  return alive && m_channel >= 0;
}

void CSerialPort::Served(std::uint64_t seq) { Send(wire::Out(wire::Kind::Served).U64(seq)); }

// One message of the line's, on the owner's thread. `boxesWait`: a report's box holds
// the line's port thread until it is closed (as an operator sees it); otherwise (a
// close under way) it is shown and the line goes on at once.
void CSerialPort::Handle(const unsigned char* data, std::size_t size, bool boxesWait) {
  wire::In in(data, size);
  const auto kind = in.TakeKind();
  if (!kind) return;
  switch (*kind) {
    case wire::Kind::Opened:
      if (!wire::ReadOpened(in, m_openResult)) m_openResult.failure = Opened::Failure::NotFound;
      if (m_waiting == Wait::Opened) m_waitDone = true;
      break;
    case wire::Kind::Closed:
      if (m_waiting == Wait::Closed) m_waitDone = true;
      break;
    case wire::Kind::Block: {
      const std::uint64_t seq = in.U64();
      const std::int64_t receivedUs = in.I64();
      std::vector<unsigned char> bytes = in.Bytes(kMaxBlock);
      if (!in.Done()) break;
      if (m_owner && !bytes.empty()) {
        std::vector<char> block(bytes.begin(), bytes.end());
        block.push_back('\0');  // the block also reads as a string
        m_owner->OnPortReceived(block.data(), PortReceiveInfo{m_portNumber, static_cast<std::uint32_t>(bytes.size()), receivedUs});
      }
      Served(seq);
      break;
    }
    case wire::Kind::Warning: {
      const std::uint64_t seq = in.U64();
      const auto step = static_cast<PortStep>(std::min<std::uint8_t>(in.U8(), static_cast<std::uint8_t>(PortStep::WriteFile)));
      const int error = static_cast<int>(in.U32());
      if (!in.Done()) break;
      if (!m_owner) {
        Served(seq);
        break;
      }
      std::function<void()> closed;
      if (boxesWait) closed = [this, seq] { Served(seq); };
      m_owner->OnPortReport(kWarningCaption, Warning(step, error, m_portNumber), std::move(closed));
      if (!boxesWait) Served(seq);
      break;
    }
    case wire::Kind::GivenUp: {
      const std::uint64_t seq = in.U64();
      const std::uint8_t how = in.U8();
      const int error = static_cast<int>(in.U32());
      const bool stopsLost = in.U8() != 0;
      if (!in.Done()) break;
      m_opened = false;
      ForgetHeld();
      QString caption = kWaitCaption, text;
      switch (static_cast<LinkEnd>(std::min<std::uint8_t>(how, static_cast<std::uint8_t>(LinkEnd::Silent)))) {
        case LinkEnd::Refused:  // as a device that another program holds
          caption = kInitCaption;
          text = QStringLiteral("COM%1 ERROR_ACCESS_DENIED,Error Code:%2").arg(m_portNumber).arg(error);
          break;
        case LinkEnd::Silent:
          text = QStringLiteral("COM%1 the server does not answer,Error Code:%2").arg(m_portNumber).arg(error);
          break;
        case LinkEnd::HungUp:
          text = QStringLiteral("COM%1 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:%2").arg(m_portNumber).arg(error);
          break;
      }
      const auto served = [this, seq, session = m_session] {
        Served(seq);
        if (session == m_session) m_monitoring = false;  // the line's port thread ends once the box is closed
      };
      if (!m_owner) {
        served();
        break;
      }
      m_owner->OnPortReport(caption, text, boxesWait ? std::function<void()>(served) : std::function<void()>());
      if (!boxesWait) served();
      if (m_owner) m_owner->OnPortGivenUp(stopsLost);
      break;
    }
    case wire::Kind::StopWritten: {
      const std::uint64_t id = in.U64();
      const std::int64_t atUs = in.I64();
      if (!in.Done()) break;
      std::function<void(std::int64_t)> stopped;
      const auto held = std::find_if(m_held.begin(), m_held.end(), [id](const Held& h) { return h.id == id; });
      if (held != m_held.end()) {
        stopped = std::move(held->stopped);
        m_held.erase(held);
      } else {
        const auto replaced = std::find_if(m_replaced.begin(), m_replaced.end(), [id](const Held& h) { return h.id == id; });
        if (replaced != m_replaced.end()) {
          stopped = std::move(replaced->stopped);
          m_replaced.erase(replaced);
        }
      }
      if (m_renew && std::none_of(m_held.begin(), m_held.end(), [](const Held& h) { return !h.timed; })) m_renew->stop();
      if (stopped) stopped(atUs);
      break;
    }
    case wire::Kind::DeadMan: {
      const int stops = static_cast<int>(std::min<std::uint32_t>(in.U32(), 64));
      if (in.Done() && m_owner) m_owner->OnDeadMan(stops);
      break;
    }
    default:
      break;  // the panel's own words: not from the line
  }
}

// Waits, on this thread, for the line's word; what else it says meanwhile is served as
// a close serves it. False when the line's process is gone or the limit passed.
bool CSerialPort::WaitFor(Wait what, int limitMs) {
  m_waiting = what;
  m_waitDone = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!m_waitDone && m_channel >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (what == Wait::Opened && m_abandonOpen) {
      Send(wire::Out(wire::Kind::Cancel));
      m_abandonOpen = false;  // said once; the line answers at once
    }
    pollfd p{m_channel, POLLIN, 0};
    if (!m_outbox.empty()) p.events |= POLLOUT;
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 20)));
    if (n > 0 && (p.revents & POLLOUT)) FlushOutbox();
    if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) && !Pump(64, false)) {
      LineGone(what == Wait::Opened ? false : true);
      break;
    }
    // An open turns the owner's events meanwhile (the window paints, a signal is
    // served), but for the operator's input.
    if (what == Wait::Opened && QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  const bool done = m_waitDone;
  m_waiting = Wait::None;
  m_waitDone = false;
  return done;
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

void CSerialPort::AbandonOpen() { m_abandonOpen = true; }

int CSerialPort::Open(SerialPortOwner* owner, unsigned portNumber, const zelk::serial::PortSettings& settings) {
  ClosePort();
  ++m_session;
  m_abandonOpen = false;
  m_owner = owner;
  m_portNumber = portNumber;
  const auto report = [owner](const QString& caption, const QString& text) {
    if (owner) owner->OnPortReport(caption, text, nullptr);
  };
  const Target target = TargetWhileServing(m_portsFolder, portNumber, m_abandonOpen);
  const QString& device = target.device;
  if (m_abandonOpen) return 0;
  if (device.isEmpty()) {
    report(kInitCaption, QStringLiteral("COM%1 ERROR_FILE_NOT_FOUND,Error Code:%2").arg(portNumber).arg(ENOENT));
    return 0;
  }
  if (target.heldElsewhere) {
    report(kInitCaption, QStringLiteral("COM%1 ERROR_ACCESS_DENIED,Error Code:%2").arg(portNumber).arg(EBUSY));
    return 0;
  }
  // A line's process is walled in for the tty it was first asked for (a tty of the same
  // name may be another device by now), or for the servers and their TLS files: another
  // tty, or other servers, is another process.
  const std::string link = device.toLocal8Bit().toStdString();
  const std::string lineFor =
      target.walledFor.empty() ? std::string() : target.walledFor + '\n' + m_tlsFiles.ca + '\n' + m_tlsFiles.cert + '\n' + m_tlsFiles.key;
  if (m_channel >= 0 && (lineFor.empty() || lineFor != m_lineFor)) LineGone(false);
  if (!StartLine()) {
    report(kInitCaption, QStringLiteral("COM%1 ERROR_FILE_NOT_FOUND,Error Code:%2").arg(portNumber).arg(ENOEXEC));
    return 0;
  }
  m_lineFor = lineFor;
  zelk::serial::OpenRequest request;
  request.settings = settings;
  request.connectLimitMs = m_connectLimitMs;
  request.tls = m_tlsFiles;
  request.serverPorts = target.serverPorts;
  m_openResult = Opened{};
  Send(wire::OpenMessage(link, request, m_deadManMs));
  // The line gives up by itself within its limit (the name lookup has none of its own).
  if (!WaitFor(Wait::Opened, m_connectLimitMs + 2000)) {
    Send(wire::Out(wire::Kind::Cancel));
    if (m_abandonOpen) return 0;
    m_openResult.failure = Opened::Failure::NotFound;
    m_openResult.error = m_channel < 0 ? EPIPE : ETIMEDOUT;
  }
  const Opened& o = m_openResult;
  switch (o.failure) {
    case Opened::Failure::None:
      break;
    case Opened::Failure::NotFound:
      // Refused, unreachable, silent or unknown servers too: as for a device that is not there.
      report(kInitCaption, QStringLiteral("COM%1 ERROR_FILE_NOT_FOUND,Error Code:%2").arg(portNumber).arg(o.error));
      return 0;
    case Opened::Failure::Denied:
      report(kInitCaption, QStringLiteral("COM%1 ERROR_ACCESS_DENIED,Error Code:%2").arg(portNumber).arg(o.error));
      return 0;
    case Opened::Failure::Tls:
      if (owner) owner->OnTlsRefused(portNumber, o.tls, QString::fromStdString(o.detail));
      return 0;
    case Opened::Failure::NotALine:
    case Opened::Failure::Cancelled:
      return 0;
  }
  if (owner && !o.note.empty()) owner->OnLinkNote(QString::fromStdString(o.note));
  if (o.warning != PortStep::None) report(kWarningCaption, Warning(o.warning, o.warningError, portNumber));
  m_opened = true;
  return 1;
}

// The line's port thread runs from the open on; this says the owner takes its news.
int CSerialPort::StartMonitoring() {
  if (!m_opened || m_monitoring) return 0;
  m_monitoring = true;
  return 1;
}

void CSerialPort::ClosePort() {
  if (m_channel < 0) return;
  // Even closed, the line may still have words on their way for the owner.
  if (m_opened || m_monitoring) {
    Send(wire::Out(wire::Kind::Close));
    if (!WaitFor(Wait::Closed, kCloseLimitMs) && m_channel >= 0) LineGone(false);  // a line that does not answer is let go
  }
  Pump(64, false);  // a block read before the close is still the owner's
  m_opened = false;
  m_monitoring = false;
  ForgetHeld();
}

void CSerialPort::ForgetHeld() {
  m_held.clear();
  m_replaced.clear();
  if (m_renew) m_renew->stop();
}

void CSerialPort::WriteToPort(const unsigned char* bytes, std::uint32_t count) {
  if (count == 0 || !m_opened) return;
  Send(wire::Out(wire::Kind::Write).Bytes(bytes, count));
}

std::vector<CSerialPort::Held>::iterator CSerialPort::FindSlot(int slot) {
  return std::find_if(m_held.begin(), m_held.end(), [slot](const Held& h) { return h.slot == slot; });
}

bool CSerialPort::WriteStart(int slot, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs,
                             std::function<void(std::int64_t)> stopped) {
  if (start.empty() || stop.empty() || durationUs < 0 || !m_opened) return false;
  const auto old = FindSlot(slot);
  if (old != m_held.end()) {
    // Its time may have come already: its word is on its way.
    if (old->timed) m_replaced.push_back(std::move(*old));
    if (m_replaced.size() > 16) m_replaced.pop_front();
    m_held.erase(old);
  }
  const std::uint64_t id = ++m_nextId;
  m_held.push_back(Held{slot, id, durationUs > 0, std::move(stopped)});
  Send(wire::Out(wire::Kind::WriteStart).U8(static_cast<std::uint8_t>(slot)).U64(id).I64(durationUs).Bytes(start).Bytes(stop));
  if (durationUs == 0 && m_renew && !m_renew->isActive()) m_renew->start();
  return true;
}

void CSerialPort::WriteStop(int slot, std::vector<unsigned char> stop) {
  if (stop.empty()) return;
  const auto old = FindSlot(slot);
  if (old != m_held.end()) m_held.erase(old);
  if (!m_opened) return;
  Send(wire::Out(wire::Kind::WriteStop).U8(static_cast<std::uint8_t>(slot)).Bytes(stop));
}

bool CSerialPort::WriteHeldStop(int slot) {
  const auto held = FindSlot(slot);
  if (held == m_held.end()) return false;
  const std::uint64_t id = held->id;
  m_held.erase(held);
  if (m_opened) Send(wire::Out(wire::Kind::WriteHeldStop).U8(static_cast<std::uint8_t>(slot)).U64(id));
  return true;
}

bool CSerialPort::WritePulse(int slot, std::vector<unsigned char> start, std::vector<unsigned char> stop, std::int64_t durationUs,
                             std::function<void(std::int64_t)> stopped) {
  if (durationUs <= 0 || PulseRunning(slot)) return false;
  return WriteStart(slot, std::move(start), std::move(stop), durationUs, std::move(stopped));
}

bool CSerialPort::EndPulseNow(int slot) {
  const auto held = FindSlot(slot);
  if (held == m_held.end()) return false;
  Send(wire::Out(wire::Kind::EndPulseNow).U8(static_cast<std::uint8_t>(slot)).U64(held->id));
  return true;
}

bool CSerialPort::DropPulse(int slot) {
  const auto held = FindSlot(slot);
  if (held == m_held.end()) return false;
  const std::uint64_t id = held->id;
  m_held.erase(held);
  Send(wire::Out(wire::Kind::DropPulse).U8(static_cast<std::uint8_t>(slot)).U64(id));
  return true;
}

bool CSerialPort::PulseRunning(int slot) const {
  return std::any_of(m_held.begin(), m_held.end(), [slot](const Held& h) { return h.slot == slot; });
}

void CSerialPort::ForgetOwner(SerialPortOwner* owner) {
  if (m_owner == owner) m_owner = nullptr;
}

void CSerialPort::SetMoving(bool moving) {
  if (m_opened) Send(wire::Out(wire::Kind::SetMoving).U8(moving ? 1 : 0));
}

// From the owner's event loop itself: a loop that stands still renews nothing.
void CSerialPort::Renew() {
  if (m_opened && std::any_of(m_held.begin(), m_held.end(), [](const Held& h) { return !h.timed; }))
    Send(wire::Out(wire::Kind::Renew));
  else if (m_renew)
    m_renew->stop();
}
