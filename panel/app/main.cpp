#include "CommandLine.h"
#include "EndOnSignal.h"
#include "Prompter.h"
#include "Texts.h"
#include "VideoAddress.h"
#include "VideoSource.h"
#include "ZELKApp.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// A password given in an address leaves the program's own arguments, which any user's
// `ps` reads, once it is taken (as database clients do): "rtsp://op:@cam/x" stays.
void HidePasswords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]);
    const auto [at, size] = video::PasswordSpan(std::string_view(argv[i], length));
    if (at == std::string_view::npos || size == 0) continue;
    std::memmove(argv[i] + at, argv[i] + at + size, length - at - size);
    std::memset(argv[i] + length - size, 0, size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A log pipe whose reader went away is a failed write that stops the log, never
  // the end of the panel in the middle of a hold.
  ::signal(SIGPIPE, SIG_IGN);
  // Before the application object: --help, --version and a bad option need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCoreApplication::setApplicationName(QStringLiteral("ZELK"));
  const CommandLine line = ParseCommandLine(arguments);
  HidePasswords(argc, argv);
  if (!line.run) {
    std::fputs(line.output.toLocal8Bit().constData(), line.toStderr ? stderr : stdout);
    return line.exitCode;
  }
  QApplication app(argc, argv);
  // A connection under way is given up at once: the end does not wait for its limit.
  EndOnSignal endOnSignal([] { theApp.Port().AbandonOpen(); });
  QtPrompter prompter;
  const StartOptions& options = line.options;
  if (!options.logPath.isEmpty()) {
    std::string error;
    if (!theApp.Traffic().OpenLog(options.logPath.toStdString(), &error)) {
      const QString text = texts::kCannotLog.In(options.english).arg(options.logPath, QString::fromLocal8Bit(error.c_str()));
      std::fprintf(stderr, "ZELK: %s\n", text.toLocal8Bit().constData());
      prompter.ShowBox(text, ApplicationName(), BoxIcon::Error, {});
    }
  }
  theApp.InitInstance(prompter, options);
  // The line's own process writes what it holds and ends its link in order, after us too.
  theApp.Port().ClosePort();
  // Then a recording's last segment gets its index (bounded), the gimbal's stop first.
  VideoSource::AwaitEndingHelpers();
  return 0;
}
