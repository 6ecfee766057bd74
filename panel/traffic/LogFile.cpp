#include "LogFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDrainMs = 1000;  // what the end waits for the writer at most

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

LogFile::~LogFile() {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_quit = true;
  }
  m_changed.notify_all();
  if (m_writer.joinable()) m_writer.join();
  if (m_fd >= 0) ::close(m_fd);
  if (m_lockFd >= 0) ::close(m_lockFd);
}

bool LogFile::Open(const std::string& path) {
  m_path = path;
  // O_NONBLOCK: a pipe without a reader is an error (ENXIO) here instead of a wait
  // for one; the writer polls, so a full pipe never blocks it either.
  m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (m_fd < 0) {
    m_error = errno == ENXIO ? std::string("no program reads this pipe") : std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) {
    m_error = std::strerror(errno);
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  // A terminal or a pipe (--log /dev/stderr) is written to but never moved.
  m_rotates = S_ISREG(st.st_mode);
  m_size = st.st_size;
  if (m_rotates) {
    // The lock is a file of its own: it must outlive the log's renames.
    m_lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    const int lockOn = m_lockFd >= 0 ? m_lockFd : m_fd;
    if (::flock(lockOn, LOCK_EX | LOCK_NB) != 0) {
      m_error = errno == EWOULDBLOCK ? std::string("another panel writes this log") : std::strerror(errno);
      ::close(m_fd);
      m_fd = -1;
      return false;
    }
  }
  m_writer = std::thread([this] { Run(); });
  return true;
}

bool LogFile::IsOpen() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_fd >= 0 && !m_stopped;
}

std::string LogFile::Error() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_error;
}

void LogFile::Append(std::string_view line) {
  if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_fd < 0 || m_stopped || m_quit) return;
    if (m_queue.size() + line.size() + 1 > kMaxQueued) {
      ++m_dropped;
      return;
    }
    m_queue.append(line);
    m_queue += '\n';
    ++m_queuedSeq;
  }
  m_changed.notify_one();
}

void LogFile::Flush() {
  std::unique_lock<std::mutex> lk(m_mutex);
  const std::uint64_t target = m_queuedSeq;
  m_changed.wait(lk, [&] { return m_stopped || m_fd < 0 || m_writtenSeq >= target; });
}

void LogFile::Run() {
  std::string batch;
  std::unique_lock<std::mutex> lk(m_mutex);
  for (;;) {
    m_changed.wait(lk, [this] { return m_quit || !m_queue.empty() || m_dropped > 0; });
    if (m_queue.empty() && m_dropped == 0) return;  // quitting, all written
    batch.clear();
    if (m_dropped > 0) {
      batch = "... " + std::to_string(m_dropped) + " lines not logged: the log could not keep up\n";
      m_dropped = 0;
    }
    batch += m_queue;
    m_queue.clear();
    const std::uint64_t seq = m_queuedSeq;
    lk.unlock();
    const bool ok = WriteAll(batch);
    lk.lock();
    m_writtenSeq = seq;
    m_changed.notify_all();
    if (!ok) return;
  }
}

// Line by line, so that a rotation falls between lines and no file grows past the
// limit by more than one line.
bool LogFile::WriteAll(const std::string& bytes) {
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs); };
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at) + 1;
    const std::int64_t len = static_cast<std::int64_t>(end - at);
    if (m_rotates && m_size > 0 && m_size + len > m_limit && !Rotate()) return false;
    std::size_t done = at;
    auto quitBy = std::chrono::steady_clock::time_point::max();
    while (done < end) {
      const ssize_t n = ::write(m_fd, bytes.c_str() + done, end - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // A full pipe: wait for room, but not past the end of the program.
        bool quitting;
        {
          std::lock_guard<std::mutex> lk(m_mutex);
          quitting = m_quit;
        }
        if (quitting && quitBy == std::chrono::steady_clock::time_point::max()) quitBy = deadline();
        if (std::chrono::steady_clock::now() >= quitBy) return false;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      Stop(Reason("write", n < 0 ? errno : EIO));
      return false;
    }
    m_size += len;
    at = end;
  }
  return true;
}

bool LogFile::Rotate() {
  const std::string old = m_path + ".1";
  if (::rename(m_path.c_str(), old.c_str()) != 0 && errno != ENOENT) {
    Stop(Reason("rename", errno));
    return false;
  }
  const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    Stop(Reason("open", errno));
    return false;
  }
  const int before = m_fd;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_fd = fd;
  }
  ::close(before);
  m_size = 0;
  return true;
}

void LogFile::Stop(const std::string& error) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_error = error;
    m_stopped = true;
    m_queue.clear();
  }
  m_changed.notify_all();
  std::fprintf(stderr, "ZELK: the log %s stops: %s\n", m_path.c_str(), error.c_str());
  if (m_onStopped) m_onStopped(error);
}
