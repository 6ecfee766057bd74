// An append-only text log written by a thread of its own, so that a slow disk, a full
// pipe or a reader that went away never holds the window thread. Lines wait in a
// bounded queue; what does not fit is counted and said in the log. At its size limit
// the file moves to FILE.1 (replacing an older one) and a new FILE starts. One panel
// at a time writes a given file: a second one is refused at open.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class LogFile {
 public:
  static constexpr std::int64_t kDefaultLimit = 10 * 1024 * 1024;
  static constexpr std::size_t kMaxLine = 4096;              // longer lines are cut
  static constexpr std::size_t kMaxQueued = 4 * 1024 * 1024;  // bytes waiting for the writer

  explicit LogFile(std::int64_t limit = kDefaultLimit) : m_limit(limit) {}
  // Gives the writer a moment to write what waits, then leaves it.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Never blocks: a pipe without a reader, a file another panel logs to or one that
  // cannot be opened for appending gives false with the reason in Error().
  bool Open(const std::string& path);
  // Queues one line (the line end is added). Never blocks.
  void Append(std::string_view line);
  // Called once, on the writer's thread, when a write fails and the log stops.
  void SetOnStopped(std::function<void(const std::string& error)> f) { m_onStopped = std::move(f); }
  bool IsOpen() const;
  std::string Error() const;
  const std::string& Path() const { return m_path; }
  // Waits until what is queued now is written or the log has stopped (tests).
  void Flush();

 private:
  void Run();
  bool WriteAll(const std::string& bytes);
  bool Rotate();
  void Stop(const std::string& error);

  std::int64_t m_limit;
  std::string m_path;
  int m_fd = -1;
  int m_lockFd = -1;
  bool m_rotates = true;
  std::int64_t m_size = 0;  // the writer's

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_queue;              // lines waiting, each with its line end
  std::uint64_t m_dropped = 0;      // lines that did not fit in the queue
  std::uint64_t m_queuedSeq = 0, m_writtenSeq = 0;
  bool m_quit = false;
  bool m_stopped = false;
  std::string m_error;
  std::function<void(const std::string&)> m_onStopped;
  std::thread m_writer;
};
