// Sets the access code of the maintenance writes. The code is read without echo (or
// as one line from standard input when that is not a terminal) and only its hashes
// are written, to $XDG_CONFIG_HOME/zelk/zelk.conf with mode 0600.
#include "AccessCode.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

bool ReadHidden(const char* prompt, std::string& out) {
  const bool tty = ::isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, out));
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s   (reads the new access code from the terminal)\n", argv[0]);
    return 2;
  }
  std::string code, again;
  if (!ReadHidden("New access code: ", code)) return 1;
  if (::isatty(STDIN_FILENO) && (!ReadHidden("Again: ", again) || again != code)) {
    std::fprintf(stderr, "The two entries differ; nothing was changed.\n");
    return 1;
  }
  const QString error = AccessCode::Store(QString::fromStdString(code));
  if (!error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  std::fprintf(stderr, "Access code set in %s\n", qPrintable(AccessCode::SettingsPath()));
  return 0;
}
