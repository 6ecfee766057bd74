#include "Line.h"

#include "Frame.h"
#include "SteadyClock.h"
#include "TrafficRecorder.h"

#include <QMetaObject>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

using zelk::NowUs;

std::vector<unsigned char> Bytes(const std::string& wire) { return {wire.begin(), wire.end()}; }

}  // namespace

Line::Line(CSerialPort& port, TrafficRecorder& record, QObject* parent)
    : QObject(parent), m_port(port), m_record(record), m_arbiter(ArbiterHost()) {
  m_mailbox->line = this;
}

Line::~Line() {
  std::lock_guard<std::mutex> lk(m_mailbox->mutex);
  m_mailbox->line = nullptr;
}

// Pan and tilt: the stop of whoever drives them; the weaker told when a stronger takes
// an axis and gives it back.
steering::Arbiter::Host Line::ArbiterHost() {
  steering::Arbiter::Host host;
  host.stop = [this](zelk::Axis a) { WriteStop(zelk::MotionOf(a)); };
  host.claimed = [this](steering::Source s, zelk::Axis a) { emit axisHeld(s, a, true); };
  host.freed = [this](steering::Source s, zelk::Axis a) { emit axisHeld(s, a, false); };
  host.started = [this](steering::Source s, zelk::Axis) { Begin(s); };
  return host;
}

void Line::Begin(steering::Source s) {
  for (steering::Source other : steering::kSources)
    if (steering::Arbiter::Interrupts(s, other)) emit interrupted(other);
}

void Line::Opened(unsigned rate) {
  m_open = true;
  m_rate = rate;
  m_record.PortOpened();
  m_replies.Reset();
  m_replies.SetLineRate(rate);
  emit opened();
}

void Line::Close() {
  EndAll();
  m_port.ClosePort();  // writes any stop it still holds first
  Forget();
  emit gone();
}

void Line::Lost() {
  Forget();
  emit gone();
}

// What was under way on a line that is gone: half a reply, the drivers, the motions.
void Line::Forget() {
  m_open = false;
  m_arbiter.Forget();
  m_ledger.Forget();
  for (auto& then : m_whenStopped) then = nullptr;
  m_replies.Reset();
  m_port.SetMoving(false);
}

void Line::TellPort() { m_port.SetMoving(m_ledger.Moving()); }

void Line::Write(const zelk::OutFrame& frame) {
  const std::string wire = zelk::WithChecksum(frame.text);
  m_port.WriteToPort(reinterpret_cast<const unsigned char*>(wire.data()), static_cast<std::uint32_t>(wire.size()));
  if (m_port.IsOpened()) m_record.RecordOut(frame.id, wire);
}

void Line::Send(const zelk::OutFrame& frame) {
  if (const auto m = zelk::StartedBy(frame.id)) {
    // Outside any source (a frame given as text): the panel's own, as a button's.
    if (IsOpen()) WriteStart(steering::Source::Buttons, *m, frame, 0, {});
    return;
  }
  if (const auto m = zelk::StoppedBy(frame.id)) {
    const std::string wire = zelk::WithChecksum(frame.text);
    m_port.WriteStop(zelk::Index(*m), Bytes(wire));
    if (!m_port.IsOpened()) return;
    m_record.RecordOut(frame.id, wire);
    m_ledger.Stopped(*m);
    TellPort();
    Ended(*m);
    return;
  }
  Write(frame);
}

void Line::SendWire(std::string_view wire) {
  const std::string_view text = wire.size() >= zelk::kChecksumLength ? wire.substr(0, wire.size() - zelk::kChecksumLength) : wire;
  if (const zelk::FrameEntry* e = zelk::IdentifyFrame(text)) {
    Send(zelk::OutFrame{e->id, std::string(text)});
    return;
  }
  m_port.WriteToPort(reinterpret_cast<const unsigned char*>(wire.data()), static_cast<std::uint32_t>(wire.size()));
  if (m_port.IsOpened()) m_record.RecordOut(wire.data(), wire.size());
}

bool Line::MayTake(steering::Source s, zelk::Motion m) const {
  const line::MotionState& st = m_ledger.State(m);
  return !st.moving || st.source == s || !steering::Stronger(st.source, s);
}

bool Line::Start(steering::Source s, zelk::Motion m, const zelk::OutFrame& start) {
  if (!IsOpen()) return false;
  if (const auto a = zelk::AxisOf(m)) {
    if (!m_arbiter.Start(s, *a)) return false;
  } else if (!MayTake(s, m)) {
    return false;
  }
  return WriteStart(s, m, start, 0, {});
}

bool Line::Pulse(steering::Source s, zelk::Motion m, const zelk::OutFrame& start, double seconds, std::function<void()> stopped) {
  if (!IsOpen() || seconds <= 0) return false;
  if (!zelk::AxisOf(m) && !MayTake(s, m)) return false;  // pan and tilt were claimed already
  return WriteStart(s, m, start, std::max<std::int64_t>(1, std::llround(seconds * 1e6)), std::move(stopped));
}

// The port holds the stop from here on; whatever writes it, the record and the ledger
// hear of it on this thread.
bool Line::WriteStart(steering::Source s, zelk::Motion m, const zelk::OutFrame& start, std::int64_t durationUs,
                      std::function<void()> stopped) {
  const std::string wire = zelk::WithChecksum(start.text);
  const std::string stopWire = zelk::WithChecksum(zelk::FrameText(zelk::StopOf(m)));
  const unsigned generation = m_ledger.State(m).generation + 1;
  // On the port thread: a note under our lock and a call by name, nothing else.
  auto wrote = [mailbox = m_mailbox, m, generation](std::int64_t atUs) {
    std::lock_guard<std::mutex> lk(mailbox->mutex);
    if (!mailbox->line) return;
    mailbox->stops.push_back({m, generation, atUs});
    QMetaObject::invokeMethod(mailbox->line, "TakeWrittenStops", Qt::QueuedConnection);
  };
  if (!m_port.WriteStart(zelk::Index(m), Bytes(wire), Bytes(stopWire), durationUs, std::move(wrote))) return false;
  m_record.RecordOut(start.id, wire);
  m_ledger.Started(m, s, NowUs(), durationUs > 0);
  m_whenStopped[static_cast<std::size_t>(zelk::Index(m))] = std::move(stopped);
  TellPort();
  return true;
}

void Line::TakeWrittenStops() {
  std::vector<WrittenStop> stops;
  {
    std::lock_guard<std::mutex> lk(m_mailbox->mutex);
    stops.swap(m_mailbox->stops);
  }
  for (const WrittenStop& w : stops) {
    const zelk::FrameId id = zelk::StopOf(w.motion);
    m_record.RecordOut(id, zelk::WithChecksum(zelk::FrameText(id)), std::chrono::steady_clock::time_point(std::chrono::microseconds(w.atUs)));
    if (m_ledger.State(w.motion).generation != w.generation) continue;  // replaced or forgotten meanwhile
    m_ledger.Stopped(w.motion);
    TellPort();
    Ended(w.motion);
  }
}

// Whoever wrote the stop, the pulse's owner hears that it has gone, once.
void Line::Ended(zelk::Motion m) {
  if (auto then = std::exchange(m_whenStopped[static_cast<std::size_t>(zelk::Index(m))], nullptr)) then();
}

// The stop the port holds for the motion, in order behind what went before; none when
// nothing moves, or when the port has written it by itself (its word is on its way).
void Line::WriteStop(zelk::Motion m) {
  if (!m_ledger.State(m).moving || !m_port.WriteHeldStop(zelk::Index(m))) return;
  const zelk::FrameId id = zelk::StopOf(m);
  if (m_port.IsOpened()) m_record.RecordOut(id, zelk::WithChecksum(zelk::FrameText(id)));
  m_ledger.Stopped(m);
  TellPort();
  Ended(m);
}

void Line::Stop(steering::Source s, zelk::Motion m) {
  if (const auto a = zelk::AxisOf(m)) return m_arbiter.Stop(s, *a);
  if (m_ledger.Drives(s, m)) WriteStop(m);
}

void Line::Halt(steering::Source s, zelk::Motion m) {
  if (!IsOpen()) return;
  const auto a = zelk::AxisOf(m);
  if (a ? !m_arbiter.Start(s, *a) : !MayTake(s, m)) return;
  if (m_ledger.State(m).moving)
    WriteStop(m);
  else
    Send(zelk::Out(zelk::StopOf(m)));
  if (a) m_arbiter.Released(s, *a);
}

void Line::EndPulseNow(zelk::Motion m) { WriteStop(m); }

void Line::DropPulse(zelk::Motion m) { m_port.DropPulse(zelk::Index(m)); }

bool Line::Claim(steering::Source s, zelk::Axis a) { return IsOpen() && m_arbiter.Start(s, a); }

void Line::Released(steering::Source s, zelk::Axis a) { m_arbiter.Released(s, a); }

void Line::EndSource(steering::Source s) {
  m_arbiter.EndSource(s);
  for (zelk::Motion m : {zelk::Motion::Zoom, zelk::Motion::Focus})
    if (m_ledger.Drives(s, m)) WriteStop(m);
}

void Line::EndAll() {
  for (steering::Source s : steering::kSources) EndSource(s);
  for (zelk::Motion m : zelk::kAllMotions) WriteStop(m);  // whatever no source claims any more
}

zelk::Reply Line::Received(const char* block, const PortReceiveInfo& info) {
  const zelk::Reply r = m_replies.Feed(block, info.byteCount, info.receivedUs / 1000);
  m_record.RecordIn(block, info.byteCount, info.receivedUs, r, m_replies);
  return r;
}
