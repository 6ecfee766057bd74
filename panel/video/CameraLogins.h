// Cameras' users and passwords that the operator asked to be remembered: a file of its
// own beside zelk.conf, readable by its owner only. One line a camera, "HOST:PORT USER
// PASSWORD" with both in hex (so that any byte may stand in them). Plain C++.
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

}  // namespace video
