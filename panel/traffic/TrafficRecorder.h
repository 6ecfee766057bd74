// Every frame the panel writes and every block the link hands over, from the start,
// kept in a ring for the traffic window and, on request, written to a log file.
// All of it runs on the window thread: frames are written there, and blocks are
// handed over to it synchronously.
#pragma once

#include "LogFile.h"
#include "Reply.h"
#include "Traffic.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

struct DriftSample {
  std::int64_t atMs;  // steady clock
  std::int16_t value;
};

class Mailbox;

class TrafficRecorder {
 public:
  static constexpr std::size_t kKeep = 100000;
  static constexpr std::int64_t kDriftSpanMs = 10 * 60 * 1000;

  TrafficRecorder();
  ~TrafficRecorder();

  // Times of later entries count from here.
  void PortOpened();
  void RecordOut(const char* bytes, std::size_t count);
  // A frame the panel built as `id` (text and checksum), written at `at` (the port
  // thread writes a pulse's stop by itself).
  void RecordOut(zelk::FrameId id, std::string_view wire, std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
  // What the link says of itself once it is open (TLS: the version and the server).
  void RecordLinkNote(const std::string& note);
  // `joiner` has just been fed this block, read at receivedUs (steady clock), and
  // made `reply` of it.
  void RecordIn(const char* block, std::size_t count, std::int64_t receivedUs, const zelk::Reply& reply,
                const zelk::ReplyJoiner& joiner);

  const zelk::TrafficRing& Ring() const { return m_ring; }
  // The entries and the drift values: what the traffic window shows.
  void Clear() {
    m_ring.Clear();
    m_drift.clear();
  }

  // Drift values of the last ten minutes, oldest first.
  const std::deque<DriftSample>& DriftSamples() const { return m_drift; }
  static std::int64_t NowMs();

  // False with the reason when the file cannot be opened; the panel runs on without it.
  bool OpenLog(const std::string& path, std::string* error);
  void CloseLog() { m_log.reset(); }
  LogFile* Log() const { return m_log.get(); }
  // Each entry as it is recorded, with its instant on the steady clock (a recording of the
  // picture puts it beside the picture).
  std::function<void(const zelk::TrafficEntry& e, std::int64_t steadyUs)> onEntry;
  // Said on the window thread, once, when a write fails and the log stops.
  std::function<void(const std::string& path, const std::string& error)> onLogStopped;

 private:
  zelk::TrafficEntry& Next(zelk::Way way, std::chrono::steady_clock::time_point at);
  zelk::TrafficEntry& Out(std::string_view wire, std::chrono::steady_clock::time_point at);
  void Written(const zelk::TrafficEntry& e);

  void SayLogStops();

  zelk::TrafficRing m_ring;
  // What the log's writer says when it stops, handed to this thread under our own lock.
  std::mutex m_stopMutex;
  std::vector<std::pair<std::string, std::string>> m_stops;
  std::unique_ptr<Mailbox> m_stopMailbox;
  std::chrono::steady_clock::time_point m_opened = std::chrono::steady_clock::now();
  std::deque<DriftSample> m_drift;
  std::unique_ptr<LogFile> m_log;
};

