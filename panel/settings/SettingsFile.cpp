#include "SettingsFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {

std::string Why(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& folder) {
  for (std::size_t i = 1; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/')
      if (::mkdir(folder.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

// The file that a write replaces: the path itself, or what its link names (relative
// links from the link's folder), followed through any number of links.
bool Target(const std::string& path, std::string& target, std::string& error) {
  target = path;
  for (int hops = 0; hops < 16; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return error = Why(target, errno), false;
      if (target != path && ::access(FolderOf(target).c_str(), F_OK) != 0)
        return error = path + " is a link to " + target + ", whose folder does not exist", false;
      return true;  // not there yet: made where the path (or its link) says
    }
    if (!S_ISLNK(st.st_mode)) return true;
    char next[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), next, sizeof next - 1);
    if (n <= 0) return error = Why(target, errno), false;
    const std::string named(next, static_cast<std::size_t>(n));
    target = named[0] == '/' ? named : FolderOf(target) + "/" + named;
  }
  return error = path + ": too many levels of links", false;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FileText ReadFile(const std::string& path) {
  FileText f;
  // Non-blocking: a FIFO put in the file's place must not hold the start up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return f;  // no file (or a link to none): nothing is set
    f.ok = false;
    f.error = std::strerror(errno);
    return f;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    f.ok = false;
    f.error = "not a regular file";
    ::close(fd);
    return f;
  }
  f.bytes.resize(kMaxFileBytes + 1);
  std::size_t got = 0;
  while (got < f.bytes.size()) {
    const ssize_t n = ::read(fd, &f.bytes[got], f.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      f.ok = false;
      f.error = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  f.truncated = got > kMaxFileBytes;
  f.bytes.resize(got > kMaxFileBytes ? kMaxFileBytes : got);
  if (!f.ok) f.bytes.clear();
  return f;
}

std::string Update(const std::string& path, const std::function<EditResult(const std::string&)>& edit) {
  std::string target, error;
  if (!MakeFolders(FolderOf(path))) return Why(FolderOf(path), errno);
  if (!Target(path, target, error)) return error;
  const std::string folder = FolderOf(target);
  // The lock is the folder's: the file itself is replaced, and a lock on it would go
  // with the old one.
  const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return Why(folder, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{lock};
  while (::flock(lock, LOCK_EX) != 0)
    if (errno != EINTR) return Why(folder, errno);

  const FileText before = ReadFile(target);
  if (!before.ok) return target + ": " + before.error;
  if (before.truncated)
    return target + " is larger than " + std::to_string(kMaxFileBytes / 1024) + " KB; it is left as it is";
  const EditResult result = edit(before.bytes);
  if (!result.refusal.empty()) return result.refusal;
  if (!result.bytes) return {};

  std::string temporary = folder + "/.zelk.conf.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Why(folder, errno);
  // Owner only, before a byte is written: the file may hold the access code's hashes.
  const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, *result.bytes) && ::fsync(fd) == 0;
  const int writeError = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return Why(target, writeError);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return Why(target, e);
  }
  return {};
}

}  // namespace settings
