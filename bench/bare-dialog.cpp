// The yardstick for the panel's start-up: a bare Qt dialog with one Chinese label,
// shown and timed as zelk-bench --startup times the panel (or by bench/shown-watch).
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("云台控制")));
  dialog.show();
  QCoreApplication::processEvents();
  const QByteArray t0 = qgetenv("ZELK_BENCH_T0_NS");
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("bare dialog shown %.1f ms, peak RSS %.1f MB\n", t0.isEmpty() ? 0.0 : static_cast<double>(now - t0.toLongLong()) / 1e6,
              u.ru_maxrss / 1024.0);
  // Under bench/shown-watch it stays up, as the panel does, until it is ended.
  return argc > 1 && QByteArray(argv[1]) == "--stay" ? app.exec() : 0;
}
