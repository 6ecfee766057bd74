/*
 * Turns each written frame, received block and link note into a ring entry, which then goes to the
 * log, if there is one, and to onEntry. The Record methods share one path: Next takes an entry and
 * stamps its times, the method fills in the rest, and Written passes it on, so Written has to come
 * last. A log that fails reports from its writer's thread; the report waits in m_stops until the
 * mailbox has SayLogStops pass it to onLogStopped.
 */
#include "TrafficRecorder.h"

#include "Mailbox.h"

#include <chrono>

TrafficRecorder::TrafficRecorder() : m_ring(kKeep) {}

// The log (and its writer) goes first: nothing is said any more once it has.
TrafficRecorder::~TrafficRecorder() { m_log.reset(); }

void TrafficRecorder::PortOpened() { m_opened = std::chrono::steady_clock::now(); }

std::int64_t TrafficRecorder::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sets just the way and the two times; bytes, length, checksum and meaning are left to the caller.
zelk::TrafficEntry& TrafficRecorder::Next(zelk::Way way, std::chrono::steady_clock::time_point at) {
  using namespace std::chrono;
  zelk::TrafficEntry& e = m_ring.Push();
  e.way = way;
  e.sinceOpenUs = duration_cast<microseconds>(at - m_opened).count();
  // The wall time is worked back from the entry's age: for a block read 250 ms ago it is the
  // system clock's now less 250 ms.
  e.wallMs = duration_cast<milliseconds>((system_clock::now() - (steady_clock::now() - at)).time_since_epoch()).count();
  return e;
}

zelk::TrafficEntry& TrafficRecorder::Out(std::string_view wire, std::chrono::steady_clock::time_point at) {
  zelk::TrafficEntry& e = Next(zelk::Way::Out, at);
  // The bytes are cut at kKeptBytes, while length and checksum come from the whole frame.
  e.bytes.assign(wire.substr(0, zelk::kKeptBytes));
  e.length = wire.size();
  e.checksum = zelk::ChecksumOf(wire);
  return e;
}

// Bytes that came as text: what they are is looked up in the catalogue.
void TrafficRecorder::RecordOut(const char* bytes, std::size_t count) {
  const std::string_view wire(bytes, count);
  zelk::TrafficEntry& e = Out(wire, std::chrono::steady_clock::now());
  e.meaning = zelk::FrameMeaning(wire);
  Written(e);
}

void TrafficRecorder::RecordOut(zelk::FrameId id, std::string_view wire, std::chrono::steady_clock::time_point at) {
  zelk::TrafficEntry& e = Out(wire, at);
  e.meaning = zelk::FrameMeaning(id, wire);
  Written(e);
}

void TrafficRecorder::RecordLinkNote(const std::string& note) {
  zelk::TrafficEntry& e = Next(zelk::Way::Link, std::chrono::steady_clock::now());
  e.bytes.clear();
  e.length = 0;
  e.meaning = note.substr(0, zelk::kKeptBytes * 2);
  e.checksum = zelk::ChecksumState::None;
  Written(e);
}

void TrafficRecorder::RecordIn(const char* block, std::size_t count, std::int64_t receivedUs, const zelk::Reply& reply,
                               const zelk::ReplyJoiner& joiner) {
  const std::chrono::steady_clock::time_point at{std::chrono::microseconds(receivedUs)};
  zelk::TrafficEntry& e = Next(zelk::Way::In, at);
  const std::string_view all(block, count);
  e.bytes.assign(all.substr(0, zelk::kKeptBytes));
  e.length = count;
  const zelk::ReplyJoiner::Role role = joiner.LastRole();
  e.meaning = zelk::BlockMeaning(reply, role);
  // A joined reply's checksum is taken over the joined bytes, since this block holds just a part
  // of them.
  e.checksum = reply.kind == zelk::ReplyKind::None ? zelk::ChecksumState::None
               : role == zelk::ReplyJoiner::Role::Joined ? zelk::ChecksumOf(joiner.LastJoined())
                                                          : zelk::ChecksumOf(all);
  // Samples are timed on the clock of NowMs. One exactly 600000 ms old stays, one of 600001 ms
  // goes; kKeep bounds the count as well.
  if (reply.kind == zelk::ReplyKind::DriftValue) {
    const std::int64_t now = receivedUs / 1000;
    m_drift.push_back({now, reply.value});
    while (!m_drift.empty() && (now - m_drift.front().atMs > kDriftSpanMs || m_drift.size() > kKeep)) m_drift.pop_front();
  }
  Written(e);
}

void TrafficRecorder::Written(const zelk::TrafficEntry& e) {
  if (m_log) m_log->Append(zelk::LogRecord(e));
  if (onEntry)
    onEntry(e, std::chrono::duration_cast<std::chrono::microseconds>(m_opened.time_since_epoch()).count() + e.sinceOpenUs);
}

bool TrafficRecorder::OpenLog(const std::string& path, std::string* error) {
  auto log = std::make_unique<LogFile>();
  if (!m_stopMailbox) m_stopMailbox = std::make_unique<Mailbox>([this] { SayLogStops(); });
  // Set before Open, because Open starts the thread that calls this.
  log->SetOnStopped([this, path](const std::string& why) {
    // From the writer's thread: the window hears of it on its own.
    {
      std::lock_guard<std::mutex> lk(m_stopMutex);
      m_stops.emplace_back(path, why);
    }
    m_stopMailbox->Post();
  });
  // A failed open leaves the log in use as it was. Open locks a regular file, so the path of the
  // log now in use is refused until CloseLog.
  if (!log->Open(path)) {
    if (error) *error = log->Error();
    return false;
  }
  m_log = std::move(log);
  return true;
}

void TrafficRecorder::SayLogStops() {
  std::vector<std::pair<std::string, std::string>> stops;
  {
    std::lock_guard<std::mutex> lk(m_stopMutex);
    // Taken in one swap so that the handlers run without the lock: one that opens or closes a log
    // may join a writer that is itself waiting for m_stopMutex.
    stops.swap(m_stops);
  }
  for (const auto& [path, why] : stops)
    if (onLogStopped) onLogStopped(path, why);
}
