// The serial corner of the window: the port list, the baud list, the open button and
// its lamp. What is listed and chosen, the session's port opened and closed from it, and
// what the port says of itself to the operator.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class GimbalSession;
class Mailbox;
class Prompter;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

class PortCorner : public QObject {
 public:
  // What opening and closing asks of the window: its bound values taken, everything the
  // operator steers ended (while the stops can still go out), and the port's state as
  // the window holds it.
  struct Host {
    std::function<void()> take, endSteering;
    std::function<void(bool open)> changed;
  };
  PortCorner(QWidget& window, Prompter& prompter, GimbalSession& session, Host host, QComboBox* ports, QComboBox* bauds,
             QPushButton* open, QLabel* lamp);
  ~PortCorner() override;

  // The open button: the chosen port at the chosen rate opened, or the open one closed.
  void Toggle();
  // A port or a rate chosen from its list: the port opened again on it.
  void Reopen();
  void SetEnglish(bool english);

  void FillBaudList();
  // The ports of the system and of the ports folder, made off the window thread.
  void FillPortList(const std::string& portsFolder);
  // The same without waiting: the window shows first and the list comes when made.
  // A list filled meanwhile is newer and stays.
  void StartPortList(const std::string& portsFolder);
  // Runs `then` once the first list is in (at once when it is).
  void WhenListed(std::function<void()> then);
  bool Listed() const { return m_listed; }
  // Chooses the entry "COM<n>" or "COM<n> (…)"; false when it is not listed.
  bool Choose(const QString& port);
  unsigned Port() const;  // the number of the chosen COM<n>, 0 for none
  unsigned Baud() const;  // as typed or chosen

 private:
  void Became(bool open);
  void Show();
  void Say(const QString& text);

  QWidget& m_window;
  Prompter& m_prompter;
  GimbalSession& m_session;
  Host m_host;
  bool m_english = false;
  bool m_shownOpen = false;
  QComboBox* m_ports;
  QComboBox* m_bauds;
  QPushButton* m_open;
  QLabel* m_lamp;
  QPixmap m_lampClosed, m_lampOpen;
  void Show(const std::vector<std::string>& names);
  bool m_listed = false;
  unsigned m_fills = 0;
  std::vector<std::function<void()>> m_whenListed;
  void TakeScanned();
  std::thread m_scan;
  // The scan's list, handed over under a lock of our own.
  std::mutex m_scannedMutex;
  std::vector<std::string> m_scanned;
  unsigned m_scannedFills = 0;
  std::thread::id m_scannedBy;
  bool m_scannedReady = false;
  std::unique_ptr<Mailbox> m_mailbox;
};
