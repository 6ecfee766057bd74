// libzelk_secret.so: camera logins in the Secret Service. A secret per camera, its
// user and password as "USERHEX PASSWORDHEX", found by the camera's HOST:PORT.
#include "SecretLibrary.h"

#include "Hex.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

namespace {

using video::FromHex;
using video::Hex;

const SecretSchema* Schema() {
  static const SecretSchema schema = {"com.norvane.ZELK.CameraLogin",
                                      SECRET_SCHEMA_NONE,
                                      {{"camera", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Without a session bus there is no service to ask; libsecret would otherwise try to
// start a bus of its own.
bool BusThere() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

int Lookup(const std::string& camera, std::string* user, std::string* password) {
  if (!BusThere()) return -1;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "camera", camera.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return -1;
  }
  if (!secret) return 0;
  const std::string text = secret;
  secret_password_free(secret);
  const auto space = text.find(' ');
  return space != std::string::npos && FromHex(text.substr(0, space), *user) && FromHex(text.substr(space + 1), *password) ? 1 : 0;
}

int Store(const std::string& camera, const std::string& user, const std::string& password, std::string* why) {
  if (!BusThere()) return -1;
  GError* error = nullptr;
  const std::string label = "ZELK camera " + camera;
  const std::string secret = Hex(user) + ' ' + Hex(password);
  const gboolean stored =
      secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "camera", camera.c_str(), nullptr);
  if (error) {
    // Not there at all: the file instead. Otherwise the service said no.
    const bool absent = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
    if (why) *why = error->message;
    g_error_free(error);
    return absent ? -1 : 0;
  }
  return stored ? 1 : 0;
}

const video::SecretCalls kCalls{&Lookup, &Store};

}  // namespace

extern "C" __attribute__((visibility("default"))) const video::SecretCalls* zelk_secret(int version) {
  return version == video::kSecretLibraryVersion ? &kCalls : nullptr;
}
