// Cameras' users and passwords that the operator asked to be remembered: in the desktop's
// Secret Service where one answers, otherwise in a file of their own beside zelk.conf,
// readable by its owner only (one line a camera, "HOST:PORT USER PASSWORD", both in hex so
// that any byte may stand in them). Plain C++.
#pragma once

#include <optional>
#include <string>

namespace video {

struct Login {
  std::string user, password;
};

enum class LoginsFault { None, OthersCanRead, Unreadable };

// The login remembered for `camera` ("HOST:PORT"), or none. A file that others may read
// is not read (as a TLS key is not): OthersCanRead.
std::optional<Login> RememberedLogin(const std::string& path, const std::string& camera, LoginsFault* fault = nullptr);
// Adds or replaces the camera's line; the file is written anew with mode 0600 and put in
// place by a rename. Empty, or why not.
std::string RememberLogin(const std::string& path, const std::string& camera, const Login& login);

// Both stores, the Secret Service first. They may wait (on D-Bus, on the disk): called
// off the window thread.
enum class LoginStore { None, SecretService, File };
struct Remembered {
  std::optional<Login> login;
  LoginStore from = LoginStore::None;
  LoginsFault fault = LoginsFault::None;  // the file's
};
Remembered FindLogin(const std::string& path, const std::string& camera);
// Empty, or why not; `where` it went.
std::string KeepLogin(const std::string& path, const std::string& camera, const Login& login, LoginStore* where);

}  // namespace video
