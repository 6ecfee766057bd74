// A reopen asked for a moment after a close, on each kind of link: how long the open
// takes and when the new line's first frame reaches the far end, and whether any
// reopen failed. The close is made mid-hold, so the old connection has a stop to
// deliver and is still ending when the reopen comes.
//
//   reopen-bench [ROUNDS]   (default 20 a row and delay)
#include "BenchSupport.h"
#include "Panel.h"
#include "Resource.h"
#include "Ser2net.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

struct Row {
  const char* name;
  std::optional<bool> from, to;  // rfc2217 or raw through ser2net; empty: the tty itself
};

struct Figures {
  std::vector<double> open, firstFrame;
  int failed = 0;
};

// One close and reopen: false when the reopen failed or the frames came wrong.
bool Round(Panel& p, int from, int to, int delayMs, Figures& f) {
  if (!p.TryOpenPort(from)) return false;
  p.Press(IDC_RIGHT);
  if (p.pty.TakeFrames(1) != QStringList{"#QJUG2wGSY32"}) return false;
  QElapsedTimer sinceClose;
  sinceClose.start();
  p.Button(IDC_OPEN_PORT)->click();
  p.Release(IDC_RIGHT);
  while (sinceClose.elapsed() < delayMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  QElapsedTimer open;
  open.start();
  const bool opened = p.TryOpenPort(to);
  f.open.push_back(static_cast<double>(open.nsecsElapsed()) / 1e6);
  if (!opened) return false;
  p.Press(IDC_LEFT);
  if (p.pty.TakeFrames(2) != QStringList{"#QJUG2wGSY00", "#QJUG2wGSYCE"}) return false;
  f.firstFrame.push_back(static_cast<double>(sinceClose.nsecsElapsed()) / 1e6);
  p.Release(IDC_LEFT);
  if (p.pty.TakeFrames(1) != QStringList{"#QJUG2wGSY00"}) return false;
  p.Button(IDC_OPEN_PORT)->click();
  return p.prompter.boxes.isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const Row rows[] = {
      {"tty, again", {}, {}},
      {"raw, again", false, false},
      {"raw, then rfc2217", false, true},
      {"rfc2217, again", true, true},
      {"rfc2217, then raw", true, false},
  };
  std::printf("%-18s %6s %8s %8s %8s %10s %10s %6s\n", "link", "delay", "rounds", "open p50", "open max", "frame p50", "frame max", "failed");
  for (const Row& row : rows) {
    for (int delay : {0, 50, 100}) {
      Panel p(false, 0);
      std::optional<Ser2net> server;
      int from = 99, to = 99;
      p.pty.Link(99);
      if (row.from) {
        server.emplace(p.pty.DevicePath(), *row.from, QString(), QString(), true);
        LinkUrl(40, server->Url(*row.from));
        LinkUrl(41, server->Url(*row.to));
        from = 40;
        to = 41;
        if (*row.from == *row.to) to = 40;
      }
      Figures f;
      for (int i = 0; i < rounds; ++i) {
        if (!Round(p, from, to, delay, f)) {
          ++f.failed;
          std::fprintf(stderr, "%s, %d ms, round %d: %s\n", row.name, delay, i, qPrintable(p.prompter.boxes.value(0).text));
          p.prompter.boxes.clear();
          if (p.dlg->PortOpen()) p.Button(IDC_OPEN_PORT)->click();
          p.pty.TakeAll(1500);
        }
      }
      std::printf("%-18s %4d ms %8d %8.1f %8.1f %10.1f %10.1f %6d\n", row.name, delay, rounds, bench::Percentile(f.open, 0.5),
                  bench::Percentile(f.open, 1), bench::Percentile(f.firstFrame, 0.5), bench::Percentile(f.firstFrame, 1), f.failed);
      std::fflush(stdout);
    }
  }
  return 0;
}
