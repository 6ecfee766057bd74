// The desktop's Secret Service (libsecret) for remembered camera logins, in a library of
// its own (libzelk_secret.so) loaded on the first login remembered or looked up, from the
// program's own folders: a panel whose cameras ask for nothing never loads it. Its calls
// wait on D-Bus: never on the window thread.
#pragma once

#include <string>

namespace video {

struct SecretCalls {
  // 1: found (stored), 0: nothing kept for that camera, -1: no Secret Service answers.
  int (*lookup)(const std::string& camera, std::string* user, std::string* password);
  int (*store)(const std::string& camera, const std::string& user, const std::string& password, std::string* error);
};

// Raised whenever SecretCalls changes: an older library is refused.
inline constexpr int kSecretLibraryVersion = 1;
inline constexpr const char* kSecretLibrary = "libzelk_secret.so";
inline constexpr const char* kSecretEntrySymbol = "zelk_secret";
using SecretEntry = const SecretCalls* (*)(int version);

// The calls, the library loaded on the first; null with the reason when it cannot be.
const SecretCalls* LoadSecrets(std::string* why);

}  // namespace video
