// The real main window, offscreen, with its port linked to a pseudo-terminal as
// COM99 and every box answered by a script.
#pragma once

#include "Pty.h"
#include "ScriptedPrompter.h"
#include "ZELKDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

class CSerialPort;
class TrafficRecorder;

// The port and the traffic record that every Panel of a test program shares, as the
// application's would be.
CSerialPort& TestPort();
// The dead-man's bound of the tests' line, where zelk.conf sets none (ms).
constexpr int kTestDeadManMs = 5000;
TrafficRecorder& TestTraffic();

class Panel {
 public:
  // portNumber 0: no line of its own; open another one with OpenPort.
  explicit Panel(bool open = true, int portNumber = 99);
  // Reads zelk.conf again, as a start would ([network] applies to the port).
  void LoadSettings();
  ~Panel();

  void Open() { OpenPort(port); }
  void OpenPort(int number);  // choose COM<number> in the list and click 1008
  bool TryOpenPort(int number);  // the same; false when it did not open
  QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(dlg->Control(id)); }
  QLabel* Label(int id) const { return qobject_cast<QLabel*>(dlg->Control(id)); }
  QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(dlg->Control(id)); }
  QComboBox* Combo(int id) const { return qobject_cast<QComboBox*>(dlg->Control(id)); }
  QString Text(int id) const;  // a button's, label's, group's or field's text

  void Press(int id, Qt::MouseButton button = Qt::LeftButton);
  void Release(int id, Qt::MouseButton button = Qt::LeftButton);
  void Click(int id);  // a real left click
  void Reply(const std::string& bytes) { pty.Write(QByteArray::fromStdString(bytes)); }

  TempConfig config;
  Pty pty;
  ScriptedPrompter prompter;
  std::unique_ptr<GimbalSession> session;  // outlives the window, as the application's does
  std::unique_ptr<CZELKDlg> dlg;
  int port;
};
