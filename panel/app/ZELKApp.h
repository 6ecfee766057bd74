// Start-up: the application object owns what lives as long as the program (the port,
// the traffic record), reads the settings once, and runs the main window modally; the
// program ends with it.
#pragma once

#include "CommandLine.h"
#include "SerialPort.h"
#include "TrafficRecorder.h"

class Prompter;

class CZELKApp {
 public:
  // Always false: the program ends when the window ends.
  bool InitInstance(Prompter& prompter, const StartOptions& options = {});

  CSerialPort& Port() { return m_port; }
  TrafficRecorder& Traffic() { return m_traffic; }

 private:
  // Destroyed in the reverse order: the port closes before the record goes.
  TrafficRecorder m_traffic;
  CSerialPort m_port;
};

extern CZELKApp theApp;
// The port by its old name, for the few places outside the window that reach it.
extern CSerialPort& g_SerialPort;
