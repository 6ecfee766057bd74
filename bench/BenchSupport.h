// What the benchmarks that run the real panel against the simulator share: a prompter
// that only prints, waiting with the event loop turning, the simulator's truth line, and
// percentiles.
#pragma once

#include "Prompter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

constexpr double kSimFov = 60;  // the simulator's camera at its widest

// Boxes are printed and closed at once: a benchmark has no one to answer them.
class Silent : public Prompter {
 public:
  void MessageBox(QWidget*, const QString& text, const QString&, BoxIcon) override { std::fprintf(stderr, "box: %s\n", qPrintable(text)); }
  void ShowBox(const QString& text, const QString&, BoxIcon, std::function<void()> closed) override {
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
    if (closed) closed();
  }
  int RunModal(QDialog&) override { return -1; }
};

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::exit(1);
}

inline void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The line the simulator says of its true angles when asked with SIGUSR1 (within 3 s,
// the event loop turning meanwhile).
inline QByteArray TruthLine(QProcess& sim) {
  sim.readAllStandardOutput();
  ::kill(static_cast<pid_t>(sim.processId()), SIGUSR1);
  QByteArray got;
  QElapsedTimer t;
  t.start();
  while (!got.contains('\n') && t.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    got += sim.readAllStandardOutput();
  }
  return got;
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * double(v.size() - 1) + 0.5)];
}

}  // namespace bench
