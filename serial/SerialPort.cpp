#include "SerialPort.h"

#include <chrono>

#include "Device.h"
#include "LineSettings.h"
#include "PortInfo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QMetaObject>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kInitCaption = QStringLiteral("COM InitPort Error");
const QString kWaitCaption = QStringLiteral("COM WaitCommEvent Error");
const QString kWarningCaption = QStringLiteral("Application Error");

using zelk::serial::PortStep;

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

// The exclusive mark stays on a tty that another process still holds open (the
// simulated gimbal holds its line), so it is taken off before closing.
void CloseDevice(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

// Errors after which the device is of no further use: it has gone away or hung up.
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

// A server that closes this soon after the connection was made has refused it (ser2net
// says "Port already in use" and closes when another client has the line).
constexpr auto kRefusalWindow = std::chrono::seconds(1);

// Lives on the owner's thread; the port thread posts a call of Serve to it. The call is
// looked up by name so that nothing of ours crosses between the threads but through
// the queue.
class PortMailbox : public QObject {
  Q_OBJECT

 public:
  explicit PortMailbox(std::function<void()> serve) : m_serve(std::move(serve)) {}
  Q_INVOKABLE void Serve() { m_serve(); }

 private:
  const std::function<void()> m_serve;
};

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

// InitPort's reports, on the window thread: shown, and InitPort goes on at once.
void CSerialPort::ReportFromInit(SerialPortOwner* owner, const QString& caption, const QString& text) {
  if (owner) owner->OnPortReport(caption, text, nullptr);
}

int CSerialPort::InitPort(SerialPortOwner* owner, unsigned portNumber, unsigned baud, wchar_t parity,
                          unsigned dataBits, unsigned stopBitsCode, unsigned, unsigned, unsigned, unsigned,
                          unsigned, unsigned, unsigned) {
  ClosePort();
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_owner = owner;
  }
  m_portNumber = portNumber;
  if (!m_mailbox) m_mailbox = std::make_unique<PortMailbox>([this] { ServeHandover(BoxWait::Yes); });

  const QString notFound = QStringLiteral("COM%1 ERROR_FILE_NOT_FOUND,Error Code:%2");
  const QString denied = QStringLiteral("COM%1 ERROR_ACCESS_DENIED,Error Code:%2");

  const QString device = CSerialPortInfo::deviceFor(static_cast<int>(portNumber));
  if (device.isEmpty()) {
    ReportFromInit(owner, kInitCaption, notFound.arg(portNumber).arg(ENOENT));
    return 0;
  }
  if (const auto address = zelk::serial::ParseNetAddress(device.toStdString()))
    return OpenNetwork(owner, portNumber, *address, baud, parity, dataBits, stopBitsCode);
  const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENXIO || e == ENODEV)
      ReportFromInit(owner, kInitCaption, notFound.arg(portNumber).arg(e));
    else if (e == EBUSY || e == EACCES || e == EPERM)
      ReportFromInit(owner, kInitCaption, denied.arg(portNumber).arg(e));
    return 0;
  }
  // Not shared with any other program: the advisory lock also holds against root,
  // whom TIOCEXCL does not stop.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    ReportFromInit(owner, kInitCaption, denied.arg(portNumber).arg(e == EWOULDBLOCK ? EBUSY : e));
    return 0;
  }
  if (!::isatty(fd)) {
    ::close(fd);  // not a serial line at all
    return 0;
  }
  // A program that opened the line without a lock (a terminal program, a modem
  // manager probing ports) would take half of the replies.
  if (zelk::serial::HeldByAnotherProcess(fd)) {
    ::close(fd);
    ReportFromInit(owner, kInitCaption, denied.arg(portNumber).arg(EBUSY));
    return 0;
  }
  ::ioctl(fd, TIOCEXCL);
  const zelk::serial::LatencyState latency = zelk::serial::RequestLowLatency(fd);

  const zelk::serial::LineResult line = zelk::serial::ApplyLineSettings(fd, baud, parity, dataBits, stopBitsCode);
  if (line.failedStep != PortStep::None)
    ReportFromInit(owner, kWarningCaption, Warning(line.failedStep, line.error, portNumber));
  else if (const int e = zelk::serial::RaiseRts(fd))
    ReportFromInit(owner, kWarningCaption, Warning(PortStep::SetCommState, e, portNumber));
  zelk::serial::FlushBoth(fd);

  std::lock_guard<std::mutex> lk(m_mutex);
  m_fd = fd;
  m_latency = latency;
  m_opened = true;
  return 1;
}

// Connecting takes a thread of its own, and the window goes on painting meanwhile (the
// operator's input waits): a server that does not answer must not freeze it.
zelk::serial::Connected CSerialPort::ConnectWhileServing(const zelk::serial::NetAddress& address, int limitMs) {
  struct Attempt {
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    zelk::serial::Connected result;
  };
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt, address, limitMs] {
    const zelk::serial::Connected c = zelk::serial::ConnectTo(address, limitMs);
    std::lock_guard<std::mutex> lk(attempt->mutex);
    if (attempt->abandoned) {
      if (c.fd >= 0) ::close(c.fd);
      return;
    }
    attempt->result = c;
    attempt->done = true;
  }).detach();
  // The name lookup has no limit of its own: past the limit, the attempt is left to
  // end by itself and closes what it made.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs + 250);
  auto finished = [&attempt, end]() -> bool {
    std::lock_guard<std::mutex> lk(attempt->mutex);
    if (!attempt->done && std::chrono::steady_clock::now() >= end) {
      attempt->abandoned = true;
      attempt->result = {-1, ETIMEDOUT};
      return true;
    }
    return attempt->done;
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
  std::lock_guard<std::mutex> lk(attempt->mutex);
  return attempt->result;
}

int CSerialPort::OpenNetwork(SerialPortOwner* owner, unsigned portNumber, const zelk::serial::NetAddress& address,
                             unsigned baud, wchar_t parity, unsigned dataBits, unsigned stopBitsCode) {
  const zelk::serial::Connected c = ConnectWhileServing(address, m_connectLimitMs.load());
  if (c.fd < 0) {
    // Refused, unreachable, silent or unknown: as for a device that is not there.
    ReportFromInit(owner, kInitCaption, QStringLiteral("COM%1 ERROR_FILE_NOT_FOUND,Error Code:%2").arg(portNumber).arg(c.error));
    return 0;
  }
  std::unique_ptr<zelk::telnet::Decoder> telnet;
  if (address.kind == zelk::serial::NetAddress::Kind::Rfc2217) {
    // The line's settings go first; their answers are taken as they come, never waited for.
    telnet = std::make_unique<zelk::telnet::Decoder>();
    const std::vector<unsigned char> opening =
        telnet->Opening(baud, static_cast<char>(parity), dataBits, stopBitsCode);
    [[maybe_unused]] ssize_t n = ::send(c.fd, opening.data(), opening.size(), MSG_NOSIGNAL);
  }
  std::lock_guard<std::mutex> lk(m_mutex);
  m_fd = c.fd;
  m_socket = true;
  m_telnet = std::move(telnet);
  m_connectedAt = std::chrono::steady_clock::now();
  m_latency = {};
  m_opened = true;
  return 1;
}

int CSerialPort::StartMonitoring() {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (m_fd < 0 || m_thread.joinable()) return 0;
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
      // Serve the hand-over here, or the port thread would wait for the window thread
      // that is waiting for it. A box is shown without waiting for the operator: the
      // link is being closed anyway.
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
  lk.lock();
  ReleaseDevice();
  m_stop = false;
  std::uint64_t drained;
  [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &drained, sizeof drained);
}

void CSerialPort::ReleaseDevice() {
  if (m_fd >= 0 && m_socket) {
    ::close(m_fd);
  } else if (m_fd >= 0) {
    zelk::serial::RestoreLatency(m_fd, m_latency);
    CloseDevice(m_fd);
  }
  m_socket = false;
  m_telnet.reset();
  m_latency = {};
  m_fd = -1;
  m_opened = false;
  m_queue.clear();  // nothing is kept for a later open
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
  if (h.kind == HandKind::GivenUp) owner->OnPortGivenUp();
  return wait == BoxWait::No;
}

void CSerialPort::FinishHandover(std::uint64_t seq) {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (m_doneSeq < seq) m_doneSeq = seq;
  m_cv.notify_all();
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

void CSerialPort::HandOver(Handover h) {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_hand = std::move(h);
  const std::uint64_t seq = ++m_postedSeq;
  m_cv.notify_all();  // a ClosePort waiting on the window thread serves it
  lk.unlock();
  QMetaObject::invokeMethod(m_mailbox.get(), "Serve", Qt::QueuedConnection);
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

CSerialPort::Step CSerialPort::GiveUp(int error, Why why) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    ReleaseDevice();
  }
  Handover h;
  h.kind = HandKind::GivenUp;
  if (why == Why::Refused) {  // as a device that another program holds
    h.caption = kInitCaption;
    h.text = QStringLiteral("COM%1 ERROR_ACCESS_DENIED,Error Code:%2").arg(m_portNumber).arg(error);
  } else {
    h.caption = kWaitCaption;
    h.text = QStringLiteral("COM%1 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:%2").arg(m_portNumber).arg(error);
  }
  HandOver(std::move(h));
  return Step::GaveUp;
}

// Stop first, then the queued blocks, then the received bytes: each turn writes what
// it can, waits, and reads once.
void CSerialPort::ThreadMain() {
  Outbox out;
  Step step = Step::GoOn;
  while (!m_stop && step == Step::GoOn) {
    step = WriteQueued(out);
    if (step == Step::GaveUp || m_stop) break;
    short device = 0;
    step = WaitForWork(out, device);
    if (step == Step::GoOn && device != 0) step = ReadOnce(device);
  }
  if (step == Step::GoOn) WriteBeforeClose(out);
  std::lock_guard<std::mutex> lk(m_mutex);
  ReleaseDevice();
  m_threadDone = true;
  m_threadRunning = false;
  m_cv.notify_all();
}

void CSerialPort::TakeQueued(Outbox& out) {
  std::lock_guard<std::mutex> lk(m_mutex);
  while (!m_queue.empty()) {
    out.blocks.push_back(ForTheLine(std::move(m_queue.front())));
    m_queue.pop_front();
  }
}

// One write of what is left of the first block: 0 when bytes went out, otherwise the
// error (EAGAIN when the device took nothing).
int CSerialPort::WriteFront(Outbox& out) {
  std::vector<unsigned char>& block = out.blocks.front();
  const ssize_t w = WriteSome(block.data() + out.sent, block.size() - out.sent);
  if (w <= 0) return w < 0 ? errno : EAGAIN;
  out.sent += static_cast<std::size_t>(w);
  if (out.sent == block.size()) {
    out.blocks.pop_front();
    out.sent = 0;
  }
  return 0;
}

// Writes the queued blocks, oldest first, until they are out or the device is full.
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
    if (IsHangup(e)) return GiveUp(e);
    out.blocks.pop_front();  // a block the device refuses is not retried
    out.sent = 0;
    ReportFromPortThread(PortStep::WriteFile, e);
  }
  return Step::GoOn;
}

// What was handed over before the close still goes out (the stops that a gamepad's
// axes send as the operator closes the port), within a limit: a line that takes
// nothing cannot hold the close up.
void CSerialPort::WriteBeforeClose(Outbox& out) {
  TakeQueued(out);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (!out.blocks.empty()) {
    const int e = WriteFront(out);
    if (e == 0 || e == EINTR) continue;
    if (e != EAGAIN) return;  // the line is going anyway
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd room{m_fd, POLLOUT, 0};
    if (left <= 0 || ::poll(&room, 1, static_cast<int>(left)) <= 0) return;
  }
}

// Waits for the stop or a new block (wake-up), room for a waiting tail, or the device
// to have something to say; `device` gets its events when it does.
CSerialPort::Step CSerialPort::WaitForWork(const Outbox& out, short& device) {
  pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, static_cast<short>(POLLIN | (out.full ? POLLOUT : 0)), 0}};
  if (::poll(fds, 2, -1) < 0) return errno == EINTR ? Step::GoOn : GiveUp(errno);
  if (fds[0].revents & POLLIN) {
    std::uint64_t v;
    [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &v, sizeof v);
    return Step::GoOn;  // received bytes wait for the next turn
  }
  if (fds[1].revents & POLLNVAL) return GiveUp(EBADF);
  device = static_cast<short>(fds[1].revents & (POLLIN | POLLHUP | POLLERR));
  return Step::GoOn;
}

// One write of a block (a frame is one segment on a network line); a peer that has
// gone is an error here, not a signal.
ssize_t CSerialPort::WriteSome(const unsigned char* bytes, std::size_t count) {
  return m_socket ? ::send(m_fd, bytes, count, MSG_NOSIGNAL) : ::write(m_fd, bytes, count);
}

std::vector<unsigned char> CSerialPort::ForTheLine(std::vector<unsigned char> block) const {
  return m_telnet ? zelk::telnet::Escaped(block.data(), block.size()) : block;
}

// Reads what the device holds and hands it over as one block.
CSerialPort::Step CSerialPort::ReadOnce(short device) {
  int waiting = 0;
  if (::ioctl(m_fd, FIONREAD, &waiting) != 0 || waiting < 1) waiting = 1;
  Handover h;
  h.kind = HandKind::Block;
  h.bytes.resize(static_cast<std::size_t>(waiting) + 1);
  const ssize_t r = ::read(m_fd, h.bytes.data(), static_cast<std::size_t>(waiting));
  if (r > 0 && m_telnet) {
    // The server's negotiation is answered here and never reaches the panel.
    std::string data;
    std::vector<unsigned char> answer;
    m_telnet->Feed(reinterpret_cast<const unsigned char*>(h.bytes.data()), static_cast<std::size_t>(r), data, answer);
    if (!answer.empty()) {
      [[maybe_unused]] ssize_t n = WriteSome(answer.data(), answer.size());
    }
    if (data.empty()) return Step::GoOn;
    h.bytes.assign(data.begin(), data.end());
  } else if (r > 0) {
    h.bytes.resize(static_cast<std::size_t>(r));
  }
  if (r > 0) {
    h.receivedUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    h.bytes.push_back('\0');  // the block also reads as a string
    HandOver(std::move(h));
    return Step::GoOn;
  }
  if (r == 0 && m_socket && std::chrono::steady_clock::now() - m_connectedAt < kRefusalWindow)
    return GiveUp(EBUSY, Why::Refused);
  const int e = r == 0 ? EIO : errno;  // end of file: the other side hung up
  if (e == EINTR) return Step::GoOn;
  if (e == EAGAIN) return device & (POLLHUP | POLLERR) ? GiveUp(EIO) : Step::GoOn;
  if (IsHangup(e)) return GiveUp(e);
  ReportFromPortThread(PortStep::ReadFile, e);
  return Step::GoOn;
}

#include "SerialPort.moc"
