// Start-up: the application object runs the main window modally and the program ends
// with it.
#pragma once

#include "CommandLine.h"
#include "SerialPort.h"

class Prompter;

class CZELKApp {
 public:
  // Always false: the program ends when the window ends.
  bool InitInstance(Prompter& prompter, const StartOptions& options = {});
};

extern CZELKApp theApp;
extern CSerialPort g_SerialPort;
