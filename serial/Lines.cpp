/*
 * Makes a raw pseudo-terminal pair and names a device by a COM<n> symbolic link; the path left in
 * pair.device is what LinkPort can take as its device.
 */
#include "Lines.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace zelk::lines {

bool OpenRawPty(PtyPair& pair) {
  char name[256] = {};
  if (::openpty(&pair.master, &pair.slave, name, nullptr, nullptr) != 0) return false;
  termios tio{};
  ::tcgetattr(pair.slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(pair.slave, TCSANOW, &tio);  // no echo, no translation, before anyone opens it
  ::fcntl(pair.master, F_SETFL, ::fcntl(pair.master, F_GETFL) | O_NONBLOCK);
  ::fcntl(pair.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(pair.slave, F_SETFD, FD_CLOEXEC);
  pair.device = name;
  return true;
}

std::string LinkPort(const std::string& folder, int number, const std::string& device) {
  // Makes each level in turn: "/run/ports" gives "/run", then "/run/ports". A level that exists
  // makes mkdir fail, which is ignored; a folder still missing shows when symlink fails.
  for (std::size_t i = 1; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0700);
  const std::string link = folder + "/COM" + std::to_string(number);
  ::unlink(link.c_str());
  if (::symlink(device.c_str(), link.c_str()) != 0) return {};
  return link;
}

}  // namespace zelk::lines
