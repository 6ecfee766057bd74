/*
 * Works out the panel's paths from the environment on each call, passing over relative values
 * there so that the files do not depend on the working directory.
 */
#include "ConfigFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace settings {

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/zelk";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "/";
  }
  std::string base = home;
  // A home of /home/x/ gives /home/x/.config/zelk, and / gives /.config/zelk.
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? "" : base) + "/.config/zelk";
}

std::string PortsFolder() { return ConfigFolder() + "/ports"; }

std::string FilePath() { return ConfigFolder() + "/zelk.conf"; }

}  // namespace settings
