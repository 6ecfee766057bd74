/*
 * Keeps camera logins in one of two stores and finds them again. FindLogin and KeepLogin turn
 * first to the Secret Service, through the table of calls LoadSecrets fetches from a library, and
 * otherwise use the login file through RememberedLogin and RememberLogin. Both file functions read
 * through ReadOwnFile, so a file that fails its checks is neither used nor replaced. The loaded
 * call table is the only state shared between calls, and a mutex guards it.
 */
#include "CameraLogins.h"

#include "Hex.h"
#include "OwnLibrary.h"
#include "SecretLibrary.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace video {

namespace {

constexpr std::size_t kMostBytes = 256 * 1024;  // a file larger than this is not ours

// The file's bytes, read only when its owner alone may read it.
bool ReadOwnFile(const std::string& path, std::string& bytes, LoginsFault& fault) {
  // False with the fault still None means there is no file yet, which callers treat as an empty
  // store and not as an error.
  fault = LoginsFault::None;
  // With O_NOFOLLOW a symbolic link as the last part of the path fails to open and is reported as
  // Unreadable.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) fault = LoginsFault::Unreadable;
    return false;
  }
  struct stat st {};
  // Checks the open descriptor and not the path, so the answers concern the very file that is read
  // below, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMostBytes)) {
    ::close(fd);
    fault = LoginsFault::Unreadable;
    return false;
  }
  // A single group or other bit is enough to refuse: 0600 passes, 0640 does not. The file must
  // also belong to the user running the panel.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::getuid()) {
    ::close(fd);
    fault = LoginsFault::OthersCanRead;
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read may deliver less than asked for, hence the loop; the resize after it drops the unfilled
  // tail.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  ::close(fd);
  return true;
}

}  // namespace

std::optional<Login> RememberedLogin(const std::string& path, const std::string& camera, LoginsFault* fault) {
  std::string bytes;
  LoginsFault why;
  const bool read = ReadOwnFile(path, bytes, why);
  if (fault) *fault = why;
  if (!read) return std::nullopt;
  std::istringstream lines(bytes);
  std::string line;
  std::optional<Login> found;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, user, password;
    Login login;
    // A line with too few words or with bad hex is passed over without a fault. The search goes on
    // to the end, so the last matching line wins.
    if (words >> name >> user >> password && name == camera && FromHex(user, login.user) && FromHex(password, login.password))
      found = login;
  }
  return found;
}

std::string RememberLogin(const std::string& path, const std::string& camera, const Login& login) {
  std::string bytes;
  LoginsFault why;
  // Stops before anything is written: going on with empty bytes would replace the file and lose
  // the other cameras' lines.
  if (!ReadOwnFile(path, bytes, why) && why != LoginsFault::None)
    return why == LoginsFault::OthersCanRead ? "others may read it" : "it cannot be read";
  std::string out;
  std::istringstream lines(bytes);
  std::string line;
  // Copies the other cameras' lines unchanged. The space belongs to the comparison: without it,
  // replacing "h:55" would also drop the line of "h:554".
  while (std::getline(lines, line))
    if (line.compare(0, camera.size() + 1, camera + " ") != 0 && !line.empty()) out += line + '\n';
  out += camera + ' ' + Hex(login.user) + ' ' + Hex(login.password) + '\n';
  // In the same directory, so that the rename stays within one file system.
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::strerror(errno);
  std::string error;
  // The mode given to open counts only for a newly created file, so fchmod also narrows one left
  // from before. fsync comes before the rename, so the final name does not point to data that
  // never reached the disk.
  if (::fchmod(fd, 0600) != 0 || ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()) || ::fsync(fd) != 0)
    error = std::strerror(errno);
  ::close(fd);
  // Up to here the old file is untouched; on an error it stays as it was and only the temporary
  // one is removed.
  if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) error = std::strerror(errno);
  if (!error.empty()) ::unlink(temporary.c_str());
  return error;
}

const SecretCalls* LoadSecrets(std::string* why) {
  static std::mutex mutex;
  static const SecretCalls* calls = nullptr;
  std::lock_guard<std::mutex> lk(mutex);
  // Only success is remembered; after a failure the next call tries to load the library again.
  if (calls) return calls;
  const auto entry = reinterpret_cast<SecretEntry>(zelk::OwnLibraryEntry(kSecretLibrary, kSecretEntrySymbol, why));
  calls = entry ? entry(kSecretLibraryVersion) : nullptr;
  if (entry && !calls && why) *why = std::string(kSecretLibrary) + ": not the library of this version";
  return calls;
}

Remembered FindLogin(const std::string& path, const std::string& camera) {
  Remembered r;
  if (const SecretCalls* secrets = LoadSecrets(nullptr)) {
    Login login;
    // Any answer but 1 leads on to the file, so r.fault is filled in only when the file was
    // consulted.
    if (secrets->lookup(camera, &login.user, &login.password) == 1) {
      r.login = login;
      r.from = LoginStore::SecretService;
      return r;
    }
  }
  r.login = RememberedLogin(path, camera, &r.fault);
  if (r.login) r.from = LoginStore::File;
  return r;
}

std::string KeepLogin(const std::string& path, const std::string& camera, const Login& login, LoginStore* where) {
  if (where) *where = LoginStore::None;
  std::string why;
  if (const SecretCalls* secrets = LoadSecrets(&why)) {
    const int stored = secrets->store(camera, login.user, login.password, &why);
    if (stored == 1) {
      if (where) *where = LoginStore::SecretService;
      return {};
    }
    // A refusal with 0 ends here with the reason and writes nothing to the file; other values fall
    // through to it.
    if (stored == 0) return why.empty() ? "the Secret Service did not keep it" : why;
  }
  // No Secret Service (or no library to speak to one): the file of our own.
  const auto slash = path.rfind('/');
  // Creates the last directory only. The result is not checked, since the directory usually
  // exists; if it is still missing, RememberLogin reports the failed open.
  if (slash != std::string::npos && slash > 0) ::mkdir(path.substr(0, slash).c_str(), 0700);
  const std::string error = RememberLogin(path, camera, login);
  if (error.empty() && where) *where = LoginStore::File;
  return error;
}

}  // namespace video
