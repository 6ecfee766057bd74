#include "LineProcess.h"

#include "Catalogue.h"
#include "Ending.h"
#include "Frame.h"
#include "LineWalls.h"
#include "Motion.h"
#include "SteadyClock.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelk::serial {

namespace {

// A frame is 14 to 20-odd bytes; a start or a stop is never longer than this.
constexpr std::size_t kMaxFrame = 256;
// At most this many packets a turn: the engine's news and the dead-man's turn come between.
constexpr int kPacketsATurn = 64;

// What goes on the line is frames of the catalogue, with their right checksum, and
// nothing else, whatever the panel asks: a panel at fault (or taken over) cannot make
// the line say something else, nor hold for a motion a stop that is not its own.
const zelk::FrameEntry* CatalogueFrame(const std::vector<unsigned char>& wire) {
  if (wire.size() <= zelk::kChecksumLength) return nullptr;
  const std::string_view all(reinterpret_cast<const char*>(wire.data()), wire.size());
  const std::string_view text = all.substr(0, all.size() - zelk::kChecksumLength);
  const zelk::FrameEntry* e = zelk::IdentifyFrame(text);
  return e && zelk::WithChecksum(text) == all ? e : nullptr;
}

}  // namespace

LineProcess::LineProcess(int channel) : m_channel(channel), m_engine(*this), m_portPacket(wire::kMaxMessage + 1) {
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Renewed();
}

LineProcess::~LineProcess() {
  m_cancel = true;
  JoinOpener();
  m_engine.Close();
  if (m_wake >= 0) ::close(m_wake);
}

void LineProcess::Post(const wire::Out& message) {
  std::lock_guard<std::mutex> lk(m_sendMutex);
  if (m_outbox.empty() && wire::Send(m_channel, message, MSG_DONTWAIT)) return;
  if (!m_outbox.empty() || errno == EAGAIN || errno == EWOULDBLOCK) {
    m_outbox.push_back(message.Packet());
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
  }
  // Otherwise the panel has gone: the main loop sees the channel's end.
}

void LineProcess::Flush() {
  std::lock_guard<std::mutex> lk(m_sendMutex);
  while (!m_outbox.empty()) {
    const std::vector<unsigned char>& p = m_outbox.front();
    const ssize_t n = ::send(m_channel, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    m_outbox.pop_front();  // sent, or the panel has gone
  }
}

void LineProcess::Block(std::uint64_t seq, std::int64_t receivedUs, std::string bytes) {
  Post(wire::Out(wire::Kind::Block).U64(seq).I64(receivedUs).Text(bytes));
}

void LineProcess::Warning(std::uint64_t seq, PortStep step, int error) {
  Post(wire::Out(wire::Kind::Warning).U64(seq).U8(static_cast<std::uint8_t>(step)).U32(static_cast<std::uint32_t>(error)));
}

void LineProcess::GivenUp(std::uint64_t seq, LinkEnd how, int error, bool stopsLost) {
  Post(wire::Out(wire::Kind::GivenUp).U64(seq).U8(static_cast<std::uint8_t>(how)).U32(static_cast<std::uint32_t>(error)).U8(stopsLost));
}

void LineProcess::StopWritten(std::uint64_t id, std::int64_t atUs) { Post(wire::Out(wire::Kind::StopWritten).U64(id).I64(atUs)); }

void LineProcess::JoinOpener() {
  if (m_opener.joinable()) m_opener.join();
}

// On a thread of its own: a connection may take its time, and a cancel must be read meanwhile.
void LineProcess::Open(std::string device, OpenRequest request) {
  m_cancel = true;
  JoinOpener();
  m_engine.Close();
  m_cancel = false;
  m_opening = true;
  m_opener = std::thread([this, device = std::move(device), request = std::move(request)]() mutable {
    request.cancel = &m_cancel;
    Opened o = OpenLink(device, request);
    if (o.link) {
      Renewed();
      m_engine.Start(std::move(o.link));
    }
    Post(wire::OpenedMessage(o));
    m_opening = false;
    WakeMain();  // the channel goes to the new port thread
  });
}

// A message of the panel's; false for one not in the table (the panel is not itself).
bool LineProcess::Handle(const unsigned char* data, std::size_t size) {
  wire::In in(data, size);
  const auto kind = in.TakeKind();
  if (!kind) return false;
  switch (*kind) {
    case wire::Kind::Open: {
      std::string device;
      OpenRequest request;
      int deadManMs = 0;
      if (!wire::ReadOpen(in, device, request, deadManMs)) return false;
      m_deadManMs = deadManMs > 0 ? deadManMs : kDeadManDefaultMs;
      // The walls of the one link this process is for, before the opener's thread:
      // Landlock holds for the thread that enters it and those it starts.
      if (!m_walled) {
        m_walled = true;
        walls::EnterLandlock(LinePlan(device, request), walls::LandlockAbi());
      }
      Open(std::move(device), std::move(request));
      return true;
    }
    case wire::Kind::Cancel:
      m_cancel = true;
      return in.Done();
    case wire::Kind::Write: {
      std::vector<unsigned char> bytes = in.Bytes(kMaxFrame);
      if (!in.Done()) return false;
      if (CatalogueFrame(bytes)) m_engine.Write(std::move(bytes));
      return true;
    }
    case wire::Kind::WriteStart: {
      const int slot = in.U8();
      const std::uint64_t id = in.U64();
      const std::int64_t durationUs = in.I64();
      std::vector<unsigned char> start = in.Bytes(kMaxFrame), stop = in.Bytes(kMaxFrame);
      if (!in.Done() || durationUs < 0) return false;
      // The start of a motion, its slot that motion's, and the stop held that motion's stop.
      const zelk::FrameEntry* starts = CatalogueFrame(start);
      const zelk::FrameEntry* stops = CatalogueFrame(stop);
      const auto motion = starts ? zelk::StartedBy(starts->id) : std::nullopt;
      if (!motion || !stops || zelk::StoppedBy(stops->id) != motion || zelk::Index(*motion) != slot) return true;
      if (durationUs == 0) Renewed();  // a hold's start: the switch counts from here
      m_engine.WriteStart(slot, id, std::move(start), std::move(stop), durationUs);
      return true;
    }
    case wire::Kind::WriteStop: {
      const int slot = in.U8();
      std::vector<unsigned char> stop = in.Bytes(kMaxFrame);
      if (!in.Done()) return false;
      const zelk::FrameEntry* stops = CatalogueFrame(stop);
      const auto motion = stops ? zelk::StoppedBy(stops->id) : std::nullopt;
      if (motion && zelk::Index(*motion) == slot) m_engine.WriteStop(slot, std::move(stop));
      return true;
    }
    case wire::Kind::WriteHeldStop:
    case wire::Kind::EndPulseNow:
    case wire::Kind::DropPulse: {
      const int slot = in.U8();
      const std::uint64_t id = in.U64();
      if (!in.Done()) return false;
      if (*kind == wire::Kind::WriteHeldStop) m_engine.WriteHeldStop(slot, id);
      else if (*kind == wire::Kind::EndPulseNow) m_engine.EndPulseNow(slot, id);
      else m_engine.DropPulse(slot, id);
      return true;
    }
    case wire::Kind::SetMoving: {
      const bool moving = in.U8() != 0;
      if (!in.Done()) return false;
      m_engine.SetMoving(moving);
      return true;
    }
    case wire::Kind::Close:
      if (!in.Done()) return false;
      m_cancel = true;
      JoinOpener();
      m_engine.Close();
      Post(wire::Out(wire::Kind::Closed));
      return true;
    case wire::Kind::Served: {
      const std::uint64_t seq = in.U64();
      if (!in.Done()) return false;
      m_engine.Served(seq);
      return true;
    }
    case wire::Kind::Renew:
      Renewed();
      return in.Done();
    default:
      return false;  // the line's own words, from the panel
  }
}

// While something the operator holds moves, the panel renews from its event loop; a
// loop that stops (frozen, stopped, hung on a paint) stops renewing, and the held stops go.
// A hold may start on the port thread, unseen here: while a link runs, this loop looks
// again at least once a switch's time, so that it is never late.
int LineProcess::DeadManDueMs() const {
  if (!m_engine.Running()) return -1;
  if (!m_engine.HoldsUntimed()) return m_deadManMs.load();
  const std::int64_t left = m_renewedUs.load() + std::int64_t(m_deadManMs.load()) * 1000 - NowUs();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void LineProcess::DeadManTurn() {
  if (DeadManDueMs() != 0) return;
  const int stopped = m_engine.StopHeldNow();
  Renewed();
  if (stopped > 0) Post(wire::Out(wire::Kind::DeadMan).U32(static_cast<std::uint32_t>(stopped)));
}

void LineProcess::WakeMain() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
}

// On the port thread. An open or a close joins that thread, and the panel's end ends the
// process: those go back to the main loop, which takes them before anything behind them.
bool LineProcess::Ready() {
  std::vector<unsigned char>& packet = m_portPacket;
  for (int i = 0; i < kPacketsATurn; ++i) {
    const ssize_t n = ::recv(m_channel, packet.data(), packet.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    const bool fits = n > 0 && std::size_t(n) <= wire::kMaxMessage;
    const auto kind = fits ? static_cast<wire::Kind>(packet[0]) : wire::Kind::Close;
    if (fits && kind != wire::Kind::Open && kind != wire::Kind::Close && Handle(packet.data(), std::size_t(n))) continue;
    std::lock_guard<std::mutex> lk(m_handMutex);
    if (fits && (kind == wire::Kind::Open || kind == wire::Kind::Close)) m_handedBack.assign(packet.begin(), packet.begin() + n);
    else m_handedBackGone = true;
    return false;
  }
  return true;
}

void LineProcess::Released() {
  m_portReads = false;
  WakeMain();
}

// The panel is gone, or says what no panel says: either way, it steers no more (false).
bool LineProcess::ReadChannel(std::vector<unsigned char>& packet) {
  std::vector<unsigned char> back;
  {
    std::lock_guard<std::mutex> lk(m_handMutex);
    if (m_handedBackGone) return false;
    back.swap(m_handedBack);
  }
  if (!back.empty() && !Handle(back.data(), back.size())) return false;
  for (int i = 0; i < kPacketsATurn && !m_portReads; ++i) {
    const ssize_t n = ::recv(m_channel, packet.data(), packet.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    if (n <= 0 || std::size_t(n) > wire::kMaxMessage || !Handle(packet.data(), std::size_t(n))) return false;
  }
  return true;
}

// Set before the port thread may read, so that its giving back is never overwritten.
void LineProcess::LetPortRead() {
  if (m_portReads || m_opening || !m_engine.Running()) return;
  m_portReads = true;
  if (!m_engine.Serve(*this)) m_portReads = false;
}

int LineProcess::Run() {
  // A signal to this process ends it as the panel's end does: the stops first.
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
  std::vector<unsigned char> packet(wire::kMaxMessage + 1);
  bool gone = false;
  while (!gone) {
    bool waiting;
    {
      std::lock_guard<std::mutex> lk(m_sendMutex);
      waiting = !m_outbox.empty();
    }
    const bool reads = !m_portReads;
    const short events = static_cast<short>((reads ? POLLIN : 0) | (waiting ? POLLOUT : 0));
    pollfd fds[3] = {{events != 0 ? m_channel : -1, events, 0}, {m_wake, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 3, DeadManDueMs()) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t drained;
      [[maybe_unused]] ssize_t n = ::read(m_wake, &drained, sizeof drained);
    }
    if (fds[2].revents & POLLIN) break;
    if (fds[0].revents & POLLOUT) Flush();
    if (!m_portReads) {
      gone = !ReadChannel(packet);
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // The panel is gone: the port thread reading the channel says so; nothing to send.
      std::lock_guard<std::mutex> lk(m_sendMutex);
      m_outbox.clear();
    }
    DeadManTurn();
    if (!gone) LetPortRead();
  }
  // Every held stop at once, the queue before it; then the link's orderly end.
  m_cancel = true;
  m_engine.Close();
  JoinOpener();
  m_engine.Close();  // what an open under way opened
  ending::Finish();
  if (signals >= 0) ::close(signals);
  return 0;
}

}  // namespace zelk::serial
