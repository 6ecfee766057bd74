// SIGTERM, SIGINT and SIGHUP (a logout, a service manager, Ctrl+C in the terminal)
// end the panel as Esc does: holds are released, the window ends normally and the
// port is closed by its owner, exit code 0. The close box stays the only abrupt end.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;
class QTimer;

class EndOnSignal : public QObject {
  Q_OBJECT

 public:
  // `first` runs before the windows are ended.
  explicit EndOnSignal(std::function<void()> first = {}, QObject* parent = nullptr);
  ~EndOnSignal() override;

 private:
  void EndEverything();

  std::function<void()> m_first;
  QSocketNotifier* m_notifier = nullptr;
  QTimer* m_again = nullptr;
};
