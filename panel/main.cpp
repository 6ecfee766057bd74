/*
 * Parses the command line, then either prints its text and exits with its code, or opens the
 * traffic log if one is asked for and runs the panel.
 */
#include "CommandLine.h"
#include "EndOnSignal.h"
#include "Prompter.h"
#include "Texts.h"
#include "TrafficRecorder.h"
#include "ZELKApp.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
  // Comes first because QCoreApplication::arguments() needs a live application object.
  QApplication app(argc, argv);
  const CommandLine line = ParseCommandLine(QCoreApplication::arguments());
  if (!line.run) {
    std::fputs(line.output.toLocal8Bit().constData(), line.toStderr ? stderr : stdout);
    return line.exitCode;
  }
  EndOnSignal endOnSignal;
  QtPrompter prompter;
  const StartOptions& options = line.options;
  if (!options.logPath.isEmpty()) {
    std::string error;
    // A log that cannot be opened is reported on stderr and in a box, but the start goes on.
    if (!g_traffic.OpenLog(options.logPath.toStdString(), &error)) {
      const QString text = texts::kCannotLog.In(options.english).arg(options.logPath, QString::fromLocal8Bit(error.c_str()));
      std::fprintf(stderr, "ZELK: %s\n", text.toLocal8Bit().constData());
      prompter.ShowBox(text, ApplicationName(), BoxIcon::Error, {});
    }
  }
  theApp.InitInstance(prompter, options);
  return 0;
}
