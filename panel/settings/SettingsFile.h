// zelk.conf on disk. Read with a bound, so that whatever the file holds costs the
// start no more than a normal file; changed only under a lock, from a fresh read, and
// replaced whole at once, so that two writers (the panel and zelk-access-code) never
// undo each other and a crash never leaves half a file. Plain C++.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace settings {

// A settings file larger than this is read only up to here.
constexpr std::size_t kMaxFileBytes = 256 * 1024;

struct FileText {
  bool ok = true;          // false: the file is there but cannot be read (error says why)
  std::string bytes;       // as stored; empty for a missing file
  bool truncated = false;  // the file is longer than kMaxFileBytes
  std::string error;
};
FileText ReadFile(const std::string& path);

// What an edit makes of the file's bytes: the new bytes, nothing to write (nullopt and
// no refusal), or a refusal that is returned as the error.
struct EditResult {
  std::optional<std::string> bytes;
  std::string refusal;
};

// Takes the lock, reads the file afresh, and replaces it by what `edit` makes of it:
// a new file in the same folder, mode 0600, renamed over the old one. A file that is
// a symbolic link stays one: the file it names is replaced. Empty on success,
// otherwise what went wrong, naming the file.
std::string Update(const std::string& path, const std::function<EditResult(const std::string& bytes)>& edit);

}  // namespace settings
