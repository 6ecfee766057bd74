// The COM-style port list: real serial devices with stable numbers by kind, plus the
// links named COM<n> in the ports folder (the simulated gimbal puts its link there).
// Scanning takes a while on a busy machine: the panel does it off its window thread.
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
  // portsFolder: where COM<n> links name ports of the operator's choosing.
  explicit CSerialPortInfo(std::string portsFolder) : m_folder(std::move(portsFolder)) {}
  // Names of the ports in list order (by number), as the port list shows them.
  std::vector<std::string> availablePorts() const;
  std::vector<PortEntry> entries() const;
  // The number a device gets by its kind: ttyS<k> -> k+1, ttyUSB<k> -> k+33,
  // ttyACM<k> -> k+65; 0 for other kinds.
  static int numberByKind(const QString& deviceName);

 private:
  std::string m_folder;
};
