// The COM-style port list: real serial devices with stable numbers by kind, plus the
// links named COM<n> in the ports folder (the simulated gimbal puts its link there).
#pragma once

#include <QString>
#include <string>
#include <vector>

struct PortEntry {
  int number = 0;
  QString device;  // path to open
  QString Name() const;  // "COM33 (/dev/ttyUSB0)"
};

class CSerialPortInfo {
 public:
  // Names of the ports in list order (by number), as the port list shows them.
  static std::vector<std::string> availablePorts();
  static std::vector<PortEntry> entries();
  // The device that the list maps n to; empty when none.
  static QString deviceFor(int number);
  // $XDG_CONFIG_HOME/zelk/ports (default ~/.config/zelk/ports).
  static QString portsFolder();
  // The number a device gets by its kind: ttyS<k> -> k+1, ttyUSB<k> -> k+33,
  // ttyACM<k> -> k+65; 0 for other kinds.
  static int numberByKind(const QString& deviceName);
};
