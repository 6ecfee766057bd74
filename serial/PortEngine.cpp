#include "PortEngine.h"

#include "SteadyClock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace zelk::serial {

namespace {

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

}  // namespace

PortEngine::PortEngine(PortSink& sink) : m_sink(sink) { m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

PortEngine::~PortEngine() {
  Close();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void PortEngine::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void PortEngine::Start(std::unique_ptr<Link> link) {
  Close();
  std::lock_guard<std::mutex> lk(m_mutex);
  m_link = std::move(link);
  m_queue.clear();
  m_held.clear();
  m_inbox = nullptr;
  m_stop = false;
  m_running = true;
  m_thread = std::thread(&PortEngine::ThreadMain, this);
}

void PortEngine::Close() {
  m_stop = true;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_servedSeq = m_postedSeq;  // nothing waits for its turn any more
    m_cv.notify_all();
  }
  Wake();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lk(m_mutex);
  m_link.reset();
  m_queue.clear();
  m_held.clear();
  m_running = false;
  std::uint64_t drained;
  [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &drained, sizeof drained);
}

void PortEngine::Served(std::uint64_t seq) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_servedSeq < seq) m_servedSeq = seq;
    m_cv.notify_all();
  }
  Wake();  // the port thread reads the line again
}

bool PortEngine::Serve(PortInbox& inbox) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_running || m_stop) return false;
    m_inbox = &inbox;
    m_cv.notify_all();  // a wait for a block's turn reads it from now on
  }
  Wake();
  return true;
}

PortInbox* PortEngine::Inbox() {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_inbox;
}

void PortEngine::ReadInbox(PortInbox* inbox) {
  if (inbox->Ready()) return;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_inbox = nullptr;
  }
  inbox->Released();
}

void PortEngine::SetMoving(bool moving) {
  if (m_moving.exchange(moving) != moving) Wake();
}

void PortEngine::Write(std::vector<unsigned char> bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_running) return;
    m_queue.push_back(std::move(bytes));
  }
  Wake();
}

bool PortEngine::WriteStart(int slot, std::uint64_t id, std::vector<unsigned char> start, std::vector<unsigned char> stop,
                            std::int64_t durationUs) {
  if (start.empty() || stop.empty() || durationUs < 0) return false;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_running) return false;
    // The new start replaces the slot's motion, and its stop the one held.
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), [slot](const Held& h) { return h.slot == slot; }), m_held.end());
    m_queue.push_back(std::move(start));
    m_held.push_back(Held{slot, id, std::move(stop), durationUs, 0});
  }
  Wake();
  return true;
}

void PortEngine::WriteStop(int slot, std::vector<unsigned char> stop) {
  if (stop.empty()) return;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), [slot](const Held& h) { return h.slot == slot; }), m_held.end());
    if (!m_running) return;
    m_queue.push_back(std::move(stop));
  }
  Wake();
}

std::vector<PortEngine::Held>::iterator PortEngine::FindHeld(int slot, std::uint64_t id) {
  return std::find_if(m_held.begin(), m_held.end(), [slot, id](const Held& h) { return h.slot == slot && h.id == id; });
}

bool PortEngine::WriteHeldStop(int slot, std::uint64_t id) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    const auto it = FindHeld(slot, id);
    if (it == m_held.end()) return false;
    if (m_running) m_queue.push_back(std::move(it->stop));
    m_held.erase(it);
  }
  Wake();
  return true;
}

bool PortEngine::EndPulseNow(int slot, std::uint64_t id) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    const auto it = FindHeld(slot, id);
    if (it == m_held.end()) return false;
    it->dueUs = 1;  // long due: the next turn sends it
  }
  Wake();
  return true;
}

bool PortEngine::DropPulse(int slot, std::uint64_t id) {
  std::lock_guard<std::mutex> lk(m_mutex);
  const auto it = FindHeld(slot, id);
  if (it == m_held.end()) return false;
  m_held.erase(it);
  return true;
}

bool PortEngine::HoldsUntimed() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return std::any_of(m_held.begin(), m_held.end(), [](const Held& h) { return h.durationUs == 0; });
}

int PortEngine::StopHeldNow() {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (auto it = m_held.begin(); it != m_held.end();) {
      if (it->durationUs != 0) {
        ++it;
        continue;
      }
      if (m_running) m_queue.push_back(std::move(it->stop));
      ids.push_back(it->id);
      it = m_held.erase(it);
    }
  }
  if (ids.empty()) return 0;
  Wake();
  const std::int64_t now = NowUs();
  for (std::uint64_t id : ids) m_sink.StopWritten(id, now);
  return static_cast<int>(ids.size());
}

// How long the port thread may wait: the link's own turn or the next timed stop.
int PortEngine::DueInMs(int linkDueMs) {
  std::lock_guard<std::mutex> lk(m_mutex);
  const std::int64_t now = NowUs();
  int due = linkDueMs;
  for (const Held& h : m_held) {
    if (h.dueUs == 0) continue;
    const int ms = static_cast<int>(std::max<std::int64_t>(0, (h.dueUs - now + 999) / 1000));
    due = due < 0 ? ms : std::min(due, ms);
  }
  return due;
}

// The stops that are due (all of them before the line ends) go behind what was taken
// already: a start still waiting for room on the line must never follow its own stop.
void PortEngine::SendDue(Outbox& out, bool all) {
  std::vector<Held> due;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    const std::int64_t now = NowUs();
    for (auto it = m_held.begin(); it != m_held.end();) {
      if (all || (it->dueUs != 0 && it->dueUs <= now)) {
        due.push_back(std::move(*it));
        it = m_held.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Held& h : due) {
    out.blocks.push_back(m_link->Encode(std::move(h.stop)));
    m_sink.StopWritten(h.id, NowUs());
  }
}

std::uint64_t PortEngine::NextSeq() {
  std::lock_guard<std::mutex> lk(m_mutex);
  return ++m_postedSeq;
}

// The word that it was served may come on the channel this thread reads: it goes on
// reading it meanwhile (what it takes is queued, written once this returns).
void PortEngine::WaitServed(std::uint64_t seq) {
  std::unique_lock<std::mutex> lk(m_mutex);
  while (m_servedSeq < seq && !m_stop) {
    PortInbox* inbox = m_inbox;
    if (!inbox) {
      m_cv.wait(lk);
      continue;
    }
    lk.unlock();
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {inbox->Descriptor(), POLLIN, 0}};
    if (::poll(fds, 2, -1) > 0) {
      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &v, sizeof v);
      }
      if (fds[1].revents) ReadInbox(inbox);
    }
    lk.lock();
  }
}

bool PortEngine::BlockPending() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_servedSeq < m_postedSeq;
}

// The stops of what moves are written before the line is let go, so that a server that
// is only frozen forwards them when it wakes; the link then ends in order. Past a
// hang-up a write may still be taken (a socket whose peer is gone takes bytes until its
// reset comes back), but nothing forwards it: a held stop counts as lost.
PortEngine::Step PortEngine::GiveUp(Outbox& out, int error, LinkEnd how) {
  bool held;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    held = !m_held.empty();
  }
  const bool delivered = WriteBeforeClose(out);
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_link.reset();
    m_queue.clear();
    m_held.clear();
  }
  const std::uint64_t seq = NextSeq();
  m_sink.GivenUp(seq, how, error, held && (!delivered || how != LinkEnd::Silent));
  WaitServed(seq);
  return Step::GaveUp;
}

// Stop first, then the queued blocks, then the line: each turn writes what it can,
// waits, and reads once. A block waiting for its turn holds up reading only: frames go
// on being written meanwhile.
void PortEngine::ThreadMain() {
  Outbox out;
  Step step = Step::GoOn;
  while (!m_stop && step == Step::GoOn) {
    step = WriteQueued(out);
    if (step == Step::GaveUp || m_stop) break;
    step = Turn(out);
  }
  if (step == Step::GoOn) WriteBeforeClose(out);
  PortInbox* inbox;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_link.reset();
    m_queue.clear();
    m_held.clear();
    m_running = false;
    inbox = std::exchange(m_inbox, nullptr);
  }
  if (inbox) inbox->Released();
}

void PortEngine::TakeQueued(Outbox& out) {
  std::lock_guard<std::mutex> lk(m_mutex);
  const bool took = !m_queue.empty();
  while (!m_queue.empty()) {
    out.blocks.push_back(m_link->Encode(std::move(m_queue.front())));
    m_queue.pop_front();
  }
  // A pulse is timed from its start's going out, which is now.
  if (took)
    for (Held& h : m_held)
      if (h.dueUs == 0 && h.durationUs > 0) h.dueUs = NowUs() + h.durationUs;
}

// One write of what is left of the first block: 0 when bytes went out, otherwise the
// error (EAGAIN when the line took nothing).
int PortEngine::WriteFront(Outbox& out) {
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
PortEngine::Step PortEngine::WriteQueued(Outbox& out) {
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
    const std::uint64_t seq = NextSeq();
    m_sink.Warning(seq, PortStep::WriteFile, e);
    WaitServed(seq);
  }
  return Step::GoOn;
}

// What was handed over before the close still goes out (the stops that are sent as
// the line closes), within a limit: a line that takes nothing cannot hold the close up.
bool PortEngine::WriteBeforeClose(Outbox& out) {
  TakeQueued(out);
  SendDue(out, true);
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

// Waits for the stop, a new block to write (both through the wake-up or the inbox),
// room for a waiting tail, the line to have something to say (unless a block still
// waits for its turn), or the link's own turn.
PortEngine::Step PortEngine::Turn(Outbox& out) {
  const bool pending = BlockPending();
  const short wanted = static_cast<short>((pending ? 0 : POLLIN) | (out.full ? POLLOUT : 0));
  const short events = wanted != 0 ? m_link->Events(wanted) : 0;
  const bool buffered = !pending && m_link->Buffered();
  PortInbox* inbox = Inbox();
  pollfd fds[3] = {{m_wakeFd, POLLIN, 0},
                   {events != 0 ? m_link->Descriptor() : -1, events, 0},
                   {inbox ? inbox->Descriptor() : -1, POLLIN, 0}};
  const int n = ::poll(fds, 3, buffered ? 0 : DueInMs(m_link->DueInMs(m_moving)));
  if (n < 0) return errno == EINTR ? Step::GoOn : GiveUp(out, errno);
  if (fds[0].revents & POLLIN) {
    std::uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &v, sizeof v);
  }
  if (fds[1].revents & POLLNVAL) return GiveUp(out, EBADF);
  if (fds[2].revents) ReadInbox(inbox);
  SendDue(out, false);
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

// Reads what the line has, up to a bound, and hands it on as one block.
PortEngine::Step PortEngine::ReadOnce(Outbox& out, short events) {
  m_received.clear();
  const Io r = m_link->Receive(m_received, kMaxBlock);
  switch (r.result) {
    case Io::Result::Done:
      if (!m_received.empty()) m_sink.Block(NextSeq(), NowUs(), std::move(m_received));
      m_received = std::string();
      return Step::GoOn;
    case Io::Result::Again:
      return events & (POLLHUP | POLLERR) ? GiveUp(out, EIO) : Step::GoOn;
    case Io::Result::Ended:
      return GiveUp(out, r.error, r.end);
    case Io::Result::Failed: {
      if (IsHangup(r.error)) return GiveUp(out, r.error);
      const std::uint64_t seq = NextSeq();
      m_sink.Warning(seq, PortStep::ReadFile, r.error);
      WaitServed(seq);
      return Step::GoOn;
    }
  }
  return Step::GoOn;
}

}  // namespace zelk::serial
