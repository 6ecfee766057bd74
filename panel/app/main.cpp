#include "CommandLine.h"
#include "EndOnSignal.h"
#include "Prompter.h"
#include "Texts.h"
#include "ZELKApp.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
  // Before the application object: --help, --version and a bad option need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCoreApplication::setApplicationName(QStringLiteral("ZELK"));
  const CommandLine line = ParseCommandLine(arguments);
  if (!line.run) {
    std::fputs(line.output.toLocal8Bit().constData(), line.toStderr ? stderr : stdout);
    return line.exitCode;
  }
  QApplication app(argc, argv);
  EndOnSignal endOnSignal;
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
  return 0;
}
