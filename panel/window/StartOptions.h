// What the command line asks of the window once it is up.
#pragma once

#include <QString>

struct StartOptions {
  QString logPath;   // --log FILE
  QString port;      // --port COM<n>, as "COM<n>"
  bool english = false;
  QString video;     // --video ADDRESS: the view opens at start
  QString record;    // --record FOLDER: its stream recorded there from the start (absolute)
  QString review;    // --review FILE: a recording opened for review at start (absolute)
};
