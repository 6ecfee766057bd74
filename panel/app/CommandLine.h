// The program's options. Parsing is separate from acting on them so that a table
// test covers every form.
#pragma once

#include "StartOptions.h"

#include <QString>
#include <QStringList>

struct CommandLine {
  bool run = false;     // false: print `output` and end with `exitCode`
  int exitCode = 0;
  QString output;       // for stdout (help, version) or stderr (errors)
  bool toStderr = false;
  StartOptions options;
};

// `arguments` as QCoreApplication::arguments() gives them, program name first.
CommandLine ParseCommandLine(const QStringList& arguments);
