#include "LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LogFile::~LogFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool LogFile::Open(const std::string& path) {
  m_path = path;
  m_error.clear();
  m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (m_fd < 0) {
    m_error = std::strerror(errno);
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
  return true;
}

void LogFile::Append(std::string_view line) {
  if (m_fd < 0) return;
  m_buffer.assign(line);
  m_buffer += '\n';
  if (m_rotates && m_size > 0 && m_size + static_cast<std::int64_t>(m_buffer.size()) > m_limit) Rotate();
  if (m_fd < 0) return;
  std::size_t done = 0;
  while (done < m_buffer.size()) {
    const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("write");
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  m_size += static_cast<std::int64_t>(done);
}

void LogFile::Rotate() {
  ::close(m_fd);
  m_fd = -1;
  const std::string old = m_path + ".1";
  if (::rename(m_path.c_str(), old.c_str()) != 0 && errno != ENOENT) {
    Fail("rename");
    return;
  }
  m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (m_fd < 0) {
    Fail("open");
    return;
  }
  m_size = 0;
}

void LogFile::Fail(const char* what) {
  m_error = std::string(what) + ": " + std::strerror(errno);
  std::fprintf(stderr, "ZELK: the log %s stops: %s\n", m_path.c_str(), m_error.c_str());
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}
