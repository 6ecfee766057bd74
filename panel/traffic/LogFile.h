// An append-only text log that survives a crash line by line: every line is written
// through at once. At its size limit the file moves to FILE.1 (replacing an older
// one) and a new FILE starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class LogFile {
 public:
  static constexpr std::int64_t kDefaultLimit = 10 * 1024 * 1024;

  explicit LogFile(std::int64_t limit = kDefaultLimit) : m_limit(limit) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // False with the reason in Error() when the file cannot be opened for appending.
  bool Open(const std::string& path);
  bool IsOpen() const { return m_fd >= 0; }
  // One line; the line end is added. A failed write closes the log, with the reason.
  void Append(std::string_view line);
  const std::string& Error() const { return m_error; }
  const std::string& Path() const { return m_path; }

 private:
  void Rotate();
  void Fail(const char* what);

  std::int64_t m_limit;
  std::string m_path;
  std::string m_error;
  std::string m_buffer;
  std::int64_t m_size = 0;
  int m_fd = -1;
  bool m_rotates = true;
};
