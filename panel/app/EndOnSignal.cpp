#include "EndOnSignal.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_wake[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only async-signal-safe work here: the window thread does the rest.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
  errno = saved;
}

}  // namespace

EndOnSignal::EndOnSignal(std::function<void()> first, QObject* parent) : QObject(parent), m_first(std::move(first)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_wake) != 0) return;
  m_notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    char drain[16];
    while (::read(g_wake[0], drain, sizeof drain) > 0) {
    }
    EndEverything();
    // A signal that comes while the window is still being made (its port scan turns
    // the event loop) finds nothing to end yet: keep at it until the program ends.
    if (!m_again) {
      m_again = new QTimer(this);
      connect(m_again, &QTimer::timeout, this, [this] { EndEverything(); });
      m_again->start(50);
    }
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int s : kSignals) ::sigaction(s, &sa, nullptr);
}

EndOnSignal::~EndOnSignal() {
  for (const int s : kSignals) ::signal(s, SIG_DFL);
  delete m_notifier;
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Modal dialogs end from the top down, each as its Esc would; the boxes that belong to
// no window are closed so that a port thread waiting on one goes on.
void EndOnSignal::EndEverything() {
  if (m_first) m_first();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !w->isModal()) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }
  }
  QWidget* last = nullptr;
  while (QWidget* top = QApplication::activeModalWidget()) {
    if (top == last) break;  // it refused to end: leave it to the operator
    last = top;
    if (auto* d = qobject_cast<QDialog*>(top)) {
      d->reject();
    } else {
      top->close();
    }
  }
}
