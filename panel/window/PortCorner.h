// The serial corner of the window: the port list, the baud list, the open button and
// its lamp. What is listed, chosen and shown; opening is the window's.
#pragma once

#include <QPixmap>
#include <QString>
#include <string>

class Prompter;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

class PortCorner {
 public:
  PortCorner(QWidget& window, Prompter& prompter, QComboBox* ports, QComboBox* bauds, QPushButton* open, QLabel* lamp);

  void FillBaudList();
  // The ports of the system and of the ports folder, made off the window thread.
  void FillPortList(const std::string& portsFolder);
  // Chooses the entry "COM<n>" or "COM<n> (…)"; false when it is not listed.
  bool Choose(const QString& port);
  void ShowState(bool open, bool english);
  unsigned Port() const;  // the number of the chosen COM<n>, 0 for none
  unsigned Baud() const;  // as typed or chosen

 private:
  QWidget& m_window;
  Prompter& m_prompter;
  QComboBox* m_ports;
  QComboBox* m_bauds;
  QPushButton* m_open;
  QLabel* m_lamp;
  QPixmap m_lampClosed, m_lampOpen;
};
