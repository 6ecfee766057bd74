// Latency and cost figures of the panel against a pseudo-terminal whose far end this
// program plays (as the gimbal would). Prints p50/p99 of each measure.
//   zelk-bench            all measures
//   zelk-bench --startup  process start to the window shown, and peak memory
//   zelk-bench --review FILE [SEEKS]  a recording opened for review, and seeks in it
//   zelk-bench --shift MINUTES [CODEC [WxH]]  recording for that long at a high rate: the
//                                          helper's restarts, gaps, the segments' switch
#include "Catalogue.h"
#include "ConfigFolder.h"
#include "Frame.h"
#include "Gamepad.h"
#include "Lines.h"
#include "Prompter.h"
#include "Reply.h"
#include "SettingsTable.h"
#include "TrafficRecorder.h"
#include "TrafficWindow.h"
#include "Video.h"
#include "VideoSettings.h"
#include "VideoView.h"
#include "ZELKApp.h"
#include "ZELKDlg.h"

#include <QApplication>
#include <SDL.h>
#include <dlfcn.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

class Silent : public Prompter {
 public:
  void MessageBox(QWidget*, const QString& text, const QString&, BoxIcon) override {
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
  }
  void ShowBox(const QString& text, const QString&, BoxIcon, std::function<void()> closed) override {
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
    if (closed) closed();
  }
  int RunModal(QDialog&) override { return -1; }
};

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  std::printf("%-34s n=%-6zu p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", what, us.size(), at(0.5), at(0.99), us.back());
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A measure that cannot end is a fault to report, not a reason to hang.
[[noreturn]] void Fail(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "zelk-bench: %s; the last of the traffic:\n", what);
  const zelk::TrafficRing& ring = theApp.Traffic().Ring();
  for (std::uint64_t seq = ring.Next() >= 8 ? ring.Next() - 8 : 0; seq < ring.Next(); ++seq)
    if (const zelk::TrafficEntry* e = ring.At(seq)) std::fprintf(stderr, "  %s\n", zelk::CsvRecord(*e).c_str());
  std::exit(3);
}

struct FarEnd {
  int master = -1, slave = -1;
  QString path;
  FarEnd() {
    zelk::lines::PtyPair pair;
    zelk::lines::OpenRawPty(pair);
    master = pair.master;
    slave = pair.slave;
    path = QString::fromStdString(pair.device);
  }
  // Writes bytes that the panel reads on their own, then lets 1 ms pass. The traffic
  // record says when the panel has served them: a pty's input counter is no proof, as
  // written bytes reach it a little later.
  void SendAlone(const std::string& bytes) {
    const std::uint64_t served = theApp.Traffic().Ring().Next();
    [[maybe_unused]] ssize_t c = write(master, bytes.data(), bytes.size());
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (theApp.Traffic().Ring().Next() == served) {
      QCoreApplication::processEvents();
      if (Clock::now() > limit) Fail("the panel did not read a block within 5 s");
    }
    const auto gap = Clock::now() + std::chrono::milliseconds(1);
    while (Clock::now() < gap) QCoreApplication::processEvents();
  }
  // Writes the drift-value reply of ±i and times it until 1058 shows it; -1 when it
  // was not shown within the limit.
  double ShowReply(QLabel* label, int i, Clock::duration limit) {
    const std::int16_t v = static_cast<std::int16_t>(i % 2 ? i : -i);
    const std::string reply = zelk::DriftValueReply(v);
    const QString want = QString::number(v);
    const auto t0 = Clock::now();
    [[maybe_unused]] ssize_t w = write(master, reply.data(), reply.size());
    while (label->text() != want && Clock::now() - t0 < limit) QCoreApplication::processEvents();
    return label->text() == want ? Us(Clock::now() - t0) : -1;
  }
  // Reads until n bytes have come, running the window's events meanwhile if asked.
  void Await(std::size_t n, bool events) {
    char buf[256];
    std::size_t got = 0;
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (got < n) {
      if (Clock::now() > limit) Fail("a frame did not reach the far end within 5 s");
      const ssize_t r = read(master, buf, std::min(sizeof buf, n - got));
      if (r > 0) {
        got += static_cast<std::size_t>(r);
        continue;
      }
      if (events) QCoreApplication::processEvents();
    }
  }
};

// A CA and a server certificate for 127.0.0.1 made by openssl in `dir`: ca.pem,
// server.pem, server.key. False when openssl is not there or fails.
bool MakeServerCertificate(const QString& dir) {
  const auto run = [](const QStringList& arguments) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(20000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
  };
  QFile ext(dir + "/server.ext");
  if (!ext.open(QIODevice::WriteOnly)) return false;
  ext.write("subjectAltName=IP:127.0.0.1\n");
  ext.close();
  const QString curve = QStringLiteral("ec_paramgen_curve:P-256");
  return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem",
              "-days", "2", "-subj", "/CN=bench CA"}) &&
         run({"req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", dir + "/server.key", "-out", dir + "/server.csr",
              "-subj", "/CN=bench server"}) &&
         run({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-CAcreateserial",
              "-out", dir + "/server.pem", "-days", "2", "-extfile", ext.fileName()});
}

void Spin(int ms) {
  QTimer t;
  QEventLoop loop;
  QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
  t.start(ms);
  loop.exec();
}

// Resident memory now, in MB.
double RssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return -1;
}

// 100 MB from the far end as fast as the line takes it, twice, with the traffic window shown
// (its table, then its plot): hold the pan button for 50 ms and time the release to
// the stop frame at the far end; then the window thread's longest stall, and the
// memory the flood leaves behind.
void Flood(CZELKDlg& dlg, FarEnd& gimbal) {
  constexpr std::size_t kTotal = 100u * 1024 * 1024;
  const double idleRss = RssMb();
  QWidget* button = dlg.findChild<QWidget*>("1024");
  const QPointF at(5, 5);
  for (const int tab : {0, 1}) {
    TrafficWindow* traffic = dlg.OpenTraffic();
    traffic->Tabs()->setCurrentIndex(tab);
    Spin(300);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
      // Mostly noise, with a drift-value reply now and then for the plot.
      std::string chunk;
      while (chunk.size() < 65536) chunk += zelk::DriftValueReply(static_cast<std::int16_t>(chunk.size() % 500)) + std::string(480, 'x');
      while (sent < kTotal) {
        pollfd fd{gimbal.master, POLLOUT, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        const ssize_t w = write(gimbal.master, chunk.data(), chunk.size());
        if (w > 0) sent += static_cast<std::size_t>(w);
      }
      done = true;
    });
    std::vector<double> lat;
    qint64 longest = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longest = std::max(longest, gap.nsecsElapsed() / 1000);
      gap.restart();
    });
    tick.start(5);
    while (!done) {
      QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
      QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
      QApplication::sendEvent(button, &press);
      gimbal.Await(14, true);
      Spin(50);
      const auto t0 = Clock::now();
      QApplication::sendEvent(button, &release);
      gimbal.Await(14, true);
      lat.push_back(Us(Clock::now() - t0));
      Spin(20);
    }
    flood.join();
    tick.stop();
    Report(tab == 0 ? "release -> stop, 100 MB flood, table" : "release -> stop, 100 MB flood, plot", lat);
    std::printf("  window thread: longest gap between 5 ms ticks %.1f ms\n", static_cast<double>(longest) / 1000.0);
    // What the line still holds is read before the next round.
    for (int i = 0; i < 20; ++i) Spin(50);
  }
  dlg.OpenTraffic()->close();
  Spin(500);
  std::printf("RSS after two 100 MB floods: %.1f MB over idle (%.1f MB)\n", RssMb() - idleRss, idleRss);
}

int Startup(const Clock::time_point& processStart, int argc, char** argv) {
  QApplication app(argc, argv);
  Silent prompter;
  theApp.Port().SetPortsFolder(settings::PortsFolder());
  GimbalSession session(theApp.Port(), theApp.Traffic());
  CZELKDlg dlg(prompter, session);
  // The settings as the program reads them, whatever the file holds.
  const std::string path = settings::FilePath();
  dlg.SetSettings(settings::Load(path, SettingsTable()), QString::fromStdString(path));
  dlg.show();
  QCoreApplication::processEvents();
  // As the program does once the window is up.
  dlg.SaySettingsProblems();
  if (argc > 2 && QByteArray(argv[2]) == "--gamepad") dlg.StartGamepad();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - processStart).count();
  // run.sh passes the wall-clock time before exec, so loading the program counts too.
  const QByteArray t0 = qgetenv("ZELK_BENCH_T0_NS");
  if (!t0.isEmpty()) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ms = static_cast<double>(now - t0.toLongLong()) / 1e6;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("start-up to window shown%s %.1f ms, peak RSS %.1f MB\n", argc > 2 ? " and the gamepad layer started" : "",
              ms, u.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace

// The simulator's picture at WxH and FPS through the view for `seconds`: from the time
// stamped in each frame as it was drawn to the start of its paint in the panel; the CPU
// of the helper (receive, decode) and of the panel (copy, paint) over the run; the
// first picture after the view opens.
int VideoRun(int argc, char** argv) {
  const QString size = argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("1280x720");
  const int fps = argc > 3 ? std::atoi(argv[3]) : 30;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
  QApplication app(argc, argv);
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  // ZELK_BENCH_SANDBOX=off|auto|required: the helper's walls, to weigh what they cost.
  const QByteArray sandbox = qgetenv("ZELK_BENCH_SANDBOX").isEmpty() ? QByteArray("auto") : qgetenv("ZELK_BENCH_SANDBOX");
  // ZELK_BENCH_RECORD=1: all of it while the view records (with the line's rows).
  const bool recording = qgetenv("ZELK_BENCH_RECORD") == "1";
  const QString recordDir = config.path() + QStringLiteral("/recordings");
  {
    QDir().mkpath(config.path() + QStringLiteral("/zelk"));
    QDir().mkpath(recordDir);
    QFile conf(config.path() + QStringLiteral("/zelk/zelk.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write("[video]\nsandbox = " + sandbox + "\nrecord-dir = " + recordDir.toUtf8() + "\n") < 0)
      Fail("no settings");
  }
  // ZELK_BENCH_CODEC=h264|h265|mjpeg: the camera's stream.
  const QByteArray codec = qgetenv("ZELK_BENCH_CODEC").isEmpty() ? QByteArray("h264") : qgetenv("ZELK_BENCH_CODEC");
  const int port = 47600;
  QProcess sim;
  sim.start(QStringLiteral(GIMBAL_SIM), {"--port", "91", "--quiet", "--video-port", QString::number(port), "--video-size", size,
                                         "--video-fps", QString::number(fps), "--video-codec", QString::fromLatin1(codec)});
  if (!sim.waitForStarted()) Fail("gimbal-sim did not start");
  Spin(1500);  // its RTSP server up
  Silent prompter;
  theApp.Port().SetPortsFolder(settings::PortsFolder());
  GimbalSession session(theApp.Port(), theApp.Traffic());
  CZELKDlg dlg(prompter, session);
  dlg.SetSettings(settings::Load(settings::FilePath(), SettingsTable()), QString::fromStdString(settings::FilePath()));
  dlg.show();
  const auto opened = Clock::now();
  VideoView* view = dlg.OpenVideo(QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(port));
  while (view->Source().Picture().isNull() && Clock::now() - opened < std::chrono::seconds(10)) Spin(2);
  if (view->Source().Picture().isNull()) Fail("no picture");
  std::printf("video %s@%d %s, sandbox %s%s: first picture %.0f ms after the view opened\n", qPrintable(size), fps, codec.constData(), sandbox.constData(),
              recording ? ", recording" : "", Us(Clock::now() - opened) / 1000);
  qint64 recordFromUs = 0;
  if (recording) {
    view->Source().Record(true);
    const auto asked = Clock::now();
    while (!view->Source().RecordingState().on && Clock::now() - asked < std::chrono::seconds(5)) Spin(5);
    if (!view->Source().RecordingState().on) Fail("the recording did not start");
    recordFromUs = view->Source().RecordingState().segmentStartUs;
  }
  std::vector<double> lat;
  struct PaintWatch : QObject {
    VideoView* view;
    std::vector<double>* lat;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() != QEvent::Paint) return false;
      const QImage& p = view->Source().Picture();
      // The stamp's blocks are 16 pixels of the stream's; the picture may be fitted smaller.
      const QSize source = view->Source().SourceSize();
      if (!source.isValid() || source.width() < kStampBits * 16 || p.width() < kStampBits * 4) return false;
      const double scale = double(p.width()) / source.width();
      std::uint64_t stamp = 0;
      for (int bit = 0; bit < kStampBits; ++bit)
        stamp = stamp << 1 | (qGray(p.pixel(int((bit * 16 + 8) * scale), int(8 * scale))) > 128 ? 1 : 0);
      const std::uint64_t now = static_cast<std::uint64_t>(zelk::NowUs()) & ((std::uint64_t(1) << kStampBits) - 1);
      const double us = static_cast<double>((now - stamp) & ((std::uint64_t(1) << kStampBits) - 1));
      if (us < 5e6) lat->push_back(us);
      return false;
    }
  } watch;
  watch.view = view;
  watch.lat = &lat;
  view->Picture()->installEventFilter(&watch);
  // The helper decodes in a child of the process the panel started (its namespaces'
  // first), which only waits: both counted.
  const auto cpu = [](qint64 pid) {
    double ms = 0;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<QByteArray> pids{QByteArray::number(pid)};
    if (children.open(QIODevice::ReadOnly)) pids += children.readAll().simplified().split(' ');
    for (const QByteArray& one : pids) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(one)));
      if (one.isEmpty() || !stat.open(QIODevice::ReadOnly)) continue;
      const QList<QByteArray> f = stat.readAll().split(')').last().split(' ');
      ms += (f.value(12).toDouble() + f.value(13).toDouble()) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return ms;
  };
  const qint64 helper = view->Source().HelperPid();
  const double helperBefore = cpu(helper), panelBefore = CpuMs();
  Spin(seconds * 1000);
  const double helperMs = cpu(helper) - helperBefore, panelMs = CpuMs() - panelBefore;
  Report(qPrintable(QStringLiteral("stamped -> painted, %1@%2").arg(size).arg(fps)), lat);
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) std::printf("  p95 %.1f ms\n", lat[static_cast<std::size_t>(0.95 * static_cast<double>(lat.size() - 1))] / 1000);
  std::printf("  CPU over %d s: helper (receive, decode) %.1f %%, panel (copy, paint) %.1f %% of one core\n", seconds,
              helperMs / (seconds * 10.0), panelMs / (seconds * 10.0));
  // A drag on the picture, then the helper killed: the drag's stop at the far end, and
  // the picture back.
  FarEnd line;
  zelk::lines::LinkPort(settings::PortsFolder(), 97, line.path.toStdString());
  auto* ports = dlg.findChild<QComboBox*>("1007");
  dlg.findChild<QPushButton*>("1042")->click();
  ports->setCurrentIndex(ports->findText("COM97 (", Qt::MatchStartsWith));
  dlg.findChild<QPushButton*>("1008")->click();
  if (!dlg.PortOpen()) Fail("COM97 did not open");
  const std::string stop = zelk::FrameText(zelk::FrameId::PanStop);
  // A press on a hold button to its frame at the far end, posted as the window
  // system's events are: it waits for whatever the window thread is doing (a paint).
  const auto pressRow = [&](const QString& what) {
    std::vector<double> lat;
    QWidget* button = dlg.findChild<QWidget*>("1024");
    const QPointF at(5, 5);
    for (int i = 0; i < 500; ++i) {
      const auto t0 = Clock::now();
      QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                                                          Qt::LeftButton, {}));
      line.Await(14, true);
      lat.push_back(Us(Clock::now() - t0));
      QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                                                          Qt::NoButton, {}));
      line.Await(14, true);
      Spin(3 + i % 7);  // at every phase of the frames
    }
    Report(qPrintable(what), lat);
  };
  pressRow(QStringLiteral("press posted -> far end, %1@%2 playing").arg(size).arg(fps));
  if (recording) {
    // Pictures in the files against the span recorded, at the simulator's rate.
    view->Source().Record(false);
    const qint64 toUs = zelk::NowUs();
    while (view->Source().RecordingState().on) Spin(5);
    long packets = 0, rows = 0;
    for (const QString& f : QDir(recordDir).entryList({QStringLiteral("*.mkv")}, QDir::Files)) {
      QProcess probe;
      probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                                              QDir(recordDir).filePath(f)});
      probe.waitForFinished(60000);
      const QList<QByteArray> counts = probe.readAllStandardOutput().split('\n');
      packets += counts.value(0).trimmed().toLong();
      rows += counts.value(1).trimmed().toLong();
    }
    const double spanS = (toUs - recordFromUs) / 1e6;
    std::printf("recorded: %ld pictures in the files over %.2f s (%.0f at %d a second), %ld rows of the line\n", packets, spanS, spanS * fps,
                fps, rows);
  }
  const auto awaitText = [&line](const std::string& text) {
    std::string got;
    char buf[256];
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (got.find(text) == std::string::npos) {
      if (Clock::now() > limit) Fail("a frame did not reach the far end within 5 s");
      const ssize_t r = read(line.master, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<std::size_t>(r));
      else QCoreApplication::processEvents();
    }
  };
  for (const int sig : {SIGKILL, SIGSEGV}) {
    std::vector<double> stops, back;
    for (int i = 0; i < 5; ++i) {
      while (view->Source().CurrentState() != VideoSource::State::Playing) Spin(5);
      Spin(200);
      VideoPicture* picture = view->Picture();
      const QPointF from = picture->PictureRect().center();
      const QPointF to = from + QPointF(picture->PictureRect().width() / 8.0, 0);
      QMouseEvent press(QEvent::MouseButtonPress, from, picture->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, {});
      QMouseEvent move(QEvent::MouseMove, to, picture->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
      QMouseEvent release(QEvent::MouseButtonRelease, to, picture->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, {});
      QApplication::sendEvent(picture, &press);
      QApplication::sendEvent(picture, &move);
      awaitText("#QJUG2wGSY");  // the drag's speed frame
      const auto t0 = Clock::now();
      ::kill(static_cast<pid_t>(view->Source().HelperPid()), sig);
      awaitText(stop);
      stops.push_back(Us(Clock::now() - t0));
      QApplication::sendEvent(picture, &release);
      while (view->Source().CurrentState() != VideoSource::State::Playing && Clock::now() - t0 < std::chrono::seconds(15)) Spin(5);
      back.push_back(Us(Clock::now() - t0));
    }
    Report(sig == SIGKILL ? "helper SIGKILL mid-drag -> stop" : "helper SIGSEGV mid-drag -> stop", stops);
    Report(sig == SIGKILL ? "  ... -> picture back" : "  ... -> picture back", back);
  }
  view->close();
  Spin(300);
  pressRow(QStringLiteral("press posted -> far end, view closed"));
  sim.kill();
  sim.waitForFinished();
  return 0;
}

// A recording opened for review by the helper, as the review window does: the time to
// its first picture and to its rows, then seeks to places spread over the file, each
// timed from the word to the helper to the picture of that time taken by the panel.
int ReviewRun(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "zelk-bench --review FILE [SEEKS]\n");
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[2]);
  const int seeks = argc > 3 ? std::atoi(argv[3]) : 50;
  QApplication app(argc, argv);
  VideoSource source(VideoHelperPath());
  source.SetShownSize(QSize(800, 450));
  QElapsedTimer t;
  t.start();
  source.StartReview(file, VideoSource::Options{});
  double pictureMs = -1, rowsMs = -1;
  while (t.elapsed() < 20000 && (pictureMs < 0 || rowsMs < 0 || source.ReviewState().lengthUs <= 0)) {
    Spin(1);
    if (pictureMs < 0 && source.PictureFileUs() >= 0) pictureMs = t.nsecsElapsed() / 1e6;
    if (rowsMs < 0 && !source.Rows().empty()) rowsMs = t.nsecsElapsed() / 1e6;
    if (source.CurrentState() == VideoSource::State::Failed) break;
  }
  const qint64 lengthUs = source.ReviewState().lengthUs;
  std::printf("open: first picture %.1f ms, %zu rows %.1f ms, length %.1f s (%s)\n", pictureMs, source.Rows().size(), rowsMs,
              lengthUs / 1e6, qPrintable(file));
  if (pictureMs < 0 || lengthUs <= 0) return 1;
  std::vector<double> took;
  int missed = 0;
  unsigned seed = 7;
  for (int i = 0; i < seeks; ++i) {
    seed = seed * 1103515245u + 12345u;
    const qint64 at = static_cast<qint64>((seed >> 8) % 1000000) * (lengthUs - 1000000) / 1000000;
    t.restart();
    source.Seek(at);
    while (t.elapsed() < 5000 && std::llabs(source.PictureFileUs() - at) > 40000) Spin(1);
    if (std::llabs(source.PictureFileUs() - at) > 40000) ++missed;
    else took.push_back(t.nsecsElapsed() / 1e6);
    Spin(50);
  }
  std::sort(took.begin(), took.end());
  const auto at = [&](double q) { return took.empty() ? -1.0 : took[std::min(took.size() - 1, static_cast<std::size_t>(q * took.size()))]; };
  std::printf("seek to the picture: p50 %.1f ms, p95 %.1f ms, max %.1f ms over %zu seeks, %d not reached in 5 s\n", at(0.5), at(0.95),
              took.empty() ? -1.0 : took.back(), took.size(), missed);
  source.Stop();
  return missed ? 1 : 0;
}

// A shift's recording in minutes: the simulator's camera at a high rate (MJPEG) into
// segments of the usual size, trimmed by the usual limit's rule. Each segment, once
// finished, is looked at on a thread of its own (its last picture) before the
// trim takes it: the gap at each switch is the next one's first picture against this
// one's last, less a picture's time.
int ShiftRun(int argc, char** argv) {
  const int minutes = argc > 2 ? std::atoi(argv[2]) : 18;  // 10.8 GB: 8 h at 3 Mbit/s
  const QString codec = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("mjpeg");
  const QString size = argc > 4 ? QString::fromLatin1(argv[4]) : QStringLiteral("1920x1080");
  QApplication app(argc, argv);
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  const QString recordDir = QDir(config.path()).filePath(QStringLiteral("recordings"));
  QDir().mkpath(recordDir);
  const int port = 47612;
  QProcess sim;
  sim.start(QStringLiteral(GIMBAL_SIM), {"--port", "92", "--quiet", "--video-port", QString::number(port), "--video-size", size,
                                         "--video-fps", "30", "--video-codec", codec});
  if (!sim.waitForStarted()) Fail("gimbal-sim did not start");
  Spin(1500);
  VideoSource source(VideoHelperPath());
  VideoSource::Options options;
  options.recordDir = recordDir;
  options.recordLimitBytes = 4ull << 30;
  source.Start(*video::ParseVideoAddress(QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(port).toStdString()), options);
  const auto opened = Clock::now();
  while (source.CurrentState() != VideoSource::State::Playing && Clock::now() - opened < std::chrono::seconds(10)) Spin(5);
  if (source.CurrentState() != VideoSource::State::Playing) Fail("no picture");
  source.Record(true);
  // Pictures as the panel takes them; the helper that hands them.
  std::vector<double> pictureGapsMs;
  qint64 lastPictureUs = 0;
  QObject::connect(&source, &VideoSource::pictureChanged, [&] {
    const qint64 now = zelk::NowUs();
    if (lastPictureUs) pictureGapsMs.push_back((now - lastPictureUs) / 1000.0);
    lastPictureUs = now;
  });
  const qint64 firstHelper = source.HelperPid();
  int restarts = 0;
  qint64 helper = firstHelper;
  // Segments begun: name, start on the steady clock; looked at once the next has begun.
  struct Segment {
    QString name;
    qint64 startUs;
  };
  std::vector<Segment> begun;
  std::mutex gapsLock;
  std::vector<double> gaps;  // per switch, ms
  std::vector<std::thread> lookers;
  std::atomic<int> unlooked{0};
  QObject::connect(&source, &VideoSource::recordingChanged, [&] {
    const VideoSource::Recording& r = source.RecordingState();
    if (r.segment.isEmpty() || (!begun.empty() && begun.back().name == r.segment)) return;
    begun.push_back({r.segment, r.segmentStartUs});
    if (begun.size() < 2) return;
    const Segment done = begun[begun.size() - 2], next = begun.back();
    lookers.emplace_back([&, done, next, recordDir] {
      std::this_thread::sleep_for(std::chrono::seconds(3));  // its muxer finishing
      const QString path = QDir(recordDir).filePath(done.name);
      const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path.toStdString() + "' | tail -1";
      double lastS = -1;
      if (FILE* f = ::popen(probe.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &lastS) != 1) lastS = -1;
        ::pclose(f);
      }
      if (lastS < 0) {
        ++unlooked;
        return;
      }
      const double gapMs = (next.startUs - done.startUs) / 1000.0 - lastS * 1000.0 - 1000.0 / 30;
      std::lock_guard<std::mutex> lk(gapsLock);
      gaps.push_back(gapMs);
    });
  });
  const auto from = Clock::now();
  int minute = 0;
  while (Clock::now() - from < std::chrono::minutes(minutes)) {
    Spin(200);
    if (source.HelperPid() != helper && source.HelperPid() > 0) {
      ++restarts;
      helper = source.HelperPid();
    }
    if (Clock::now() - from >= std::chrono::minutes(minute + 1)) {
      ++minute;
      const VideoSource::Recording& r = source.RecordingState();
      std::printf("minute %d: %.2f GB recorded, %zu segments, %d helper restarts, %.2f GB on the disk\n", minute, r.bytes / 1e9, begun.size(),
                  restarts, r.OnDisk() / 1e9);
      std::fflush(stdout);
    }
  }
  const VideoSource::Recording r = source.RecordingState();
  source.Record(false);
  Spin(3000);
  source.Stop();
  VideoSource::AwaitEndingHelpers();
  for (std::thread& t : lookers) t.join();
  sim.kill();
  sim.waitForFinished();
  const double shiftH = r.bytes * 8.0 / 3e6 / 3600;  // at the simulator's usual 3 Mbit/s
  std::sort(pictureGapsMs.begin(), pictureGapsMs.end());
  std::sort(gaps.begin(), gaps.end());
  const auto q = [](const std::vector<double>& v, double p) { return v.empty() ? -1.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))]; };
  std::printf("%s %s for %d min: %.2f GB in %zu segments (%.1f h at 3 Mbit/s), %d helper restarts, %s\n", qPrintable(codec), qPrintable(size),
              minutes, r.bytes / 1e9, begun.size(), shiftH, restarts, r.ended.isEmpty() ? "not ended" : qPrintable(QStringLiteral("ended: ") + r.ended));
  std::printf("pictures to the panel: %zu, gap p50 %.1f ms, p99.9 %.1f ms, max %.1f ms\n", pictureGapsMs.size() + 1, q(pictureGapsMs, 0.5),
              q(pictureGapsMs, 0.999), pictureGapsMs.empty() ? -1.0 : pictureGapsMs.back());
  std::printf("segment switches: %zu looked at (%d not), gap past a picture's time p50 %.1f ms, max %.1f ms, min %.1f ms\n", gaps.size(), unlooked.load(),
              q(gaps, 0.5), gaps.empty() ? -1.0 : gaps.back(), gaps.empty() ? -1.0 : gaps.front());
  return restarts == 0 && r.ended.isEmpty() ? 0 : 1;
}

int main(int argc, char** argv) {
  const auto processStart = Clock::now();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc > 1 && QByteArray(argv[1]) == "--startup") return Startup(processStart, argc, argv);
  if (argc > 1 && QByteArray(argv[1]) == "--video") return VideoRun(argc, argv);
  if (argc > 1 && QByteArray(argv[1]) == "--review") return ReviewRun(argc, argv);
  if (argc > 1 && QByteArray(argv[1]) == "--shift") return ShiftRun(argc, argv);

  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  FarEnd gimbal;
  zelk::lines::LinkPort(settings::PortsFolder(), 99, gimbal.path.toStdString());

  QApplication app(argc, argv);
  Silent prompter;
  theApp.Port().SetPortsFolder(settings::PortsFolder());
  GimbalSession session(theApp.Port(), theApp.Traffic());
  CZELKDlg dlg(prompter, session);
  dlg.show();
  while (!dlg.PortsListed()) Spin(5);  // the list is made once the window is up
  auto* ports = dlg.findChild<QComboBox*>("1007");
  ports->setCurrentIndex(ports->findText("COM99 (", Qt::MatchStartsWith));
  dlg.findChild<QPushButton*>("1008")->click();
  if (!dlg.PortOpen()) return 1;
  if (argc > 1 && QByteArray(argv[1]) == "--flood") {
    Flood(dlg, gimbal);
    theApp.Port().ClosePort();
    return 0;
  }
  const int n = 10000;

  // The window thread's cost of one WriteToPort.
  {
    std::vector<double> cost;
    const unsigned char frame[] = "#QJUG2wPTZ0061";
    for (int i = 0; i < n; ++i) {
      const auto t0 = Clock::now();
      theApp.Port().WriteToPort(frame, 14);
      cost.push_back(Us(Clock::now() - t0));
      if (i % 100 == 99) gimbal.Await(14 * 100, false);
    }
    Report("WriteToPort, window thread", cost);
  }
  // WriteToPort to the last byte readable at the far end.
  {
    std::vector<double> lat;
    const unsigned char frame[] = "#QJUG2wPTZ0061";
    for (int i = 0; i < n; ++i) {
      const auto t0 = Clock::now();
      theApp.Port().WriteToPort(frame, 14);
      gimbal.Await(14, false);
      lat.push_back(Us(Clock::now() - t0));
    }
    Report("WriteToPort -> far end", lat);
  }
  // A left-button press on a hold button to its frame at the far end. The far end is
  // read on this thread once the press has been handled whole (the button's own press
  // too): the figure is the longer of the two, and the press's handling is given apart.
  {
    std::vector<double> lat, handled;
    QWidget* button = dlg.findChild<QWidget*>("1024");
    const QPointF at(5, 5);
    for (int i = 0; i < n; ++i) {
      QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
      QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
      const auto t0 = Clock::now();
      QApplication::sendEvent(button, &press);
      handled.push_back(Us(Clock::now() - t0));
      gimbal.Await(14, true);
      lat.push_back(Us(Clock::now() - t0));
      QApplication::sendEvent(button, &release);
      gimbal.Await(14, true);
    }
    Report("press handled, window thread", handled);
    Report("press -> far end", lat);
  }
  // The same press through ser2net (raw, then RFC 2217, each in the clear and in TLS)
  // to the pseudo-terminal it serves, and how long opening takes.
  if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v ser2net >/dev/null")}) == 0) {
    QTemporaryDir pki;
    const QString ca = pki.filePath("ca.pem"), key = pki.filePath("server.key"), cert = pki.filePath("server.pem");
    const bool certs = MakeServerCertificate(pki.path());
    if (!certs) std::printf("no certificates (openssl): the TLS rows are left out\n");
    theApp.Port().SetTlsFiles({ca.toStdString(), {}, {}});
    for (const bool tls : {false, true}) {
      if (tls && !certs) break;
      for (const bool rfc2217 : {false, true}) {
        FarEnd line;
        const int port = 47000 + (rfc2217 ? 17 : 16) + (tls ? 2 : 0);
        const QString ssl = tls ? QStringLiteral("ssl(key=%1,cert=%2),").arg(key, cert) : QString();
        const QString config = QStringLiteral("connection: &line#  accepter: %1%2tcp,127.0.0.1,%3#"
                                              "  connector: serialdev,%4,115200n81,local")
                                   .arg(rfc2217 ? "telnet(rfc2217)," : "", ssl).arg(port).arg(line.path);
        QProcess server;
        server.start(QStringLiteral("ser2net"), {QStringLiteral("-d"), QStringLiteral("-u"), QStringLiteral("-Y"), config});
        Spin(700);  // listening
        zelk::lines::LinkPort(settings::PortsFolder(), 98,
                              QStringLiteral("%1%2://127.0.0.1:%3").arg(rfc2217 ? "rfc2217" : "tcp", tls ? "+tls" : "").arg(port).toStdString());
        dlg.findChild<QPushButton*>("1042")->click();  // refresh the list
        ports->setCurrentIndex(ports->findText("COM98 (", Qt::MatchStartsWith));
        if (dlg.PortOpen()) dlg.findChild<QPushButton*>("1008")->click();  // COM99 closes
        const std::string kind = std::string(rfc2217 ? "ser2net RFC 2217" : "ser2net raw") + (tls ? " TLS" : "");
        std::vector<double> opens;
        for (int i = 0; i < 20; ++i) {
          const auto t0 = Clock::now();
          dlg.findChild<QPushButton*>("1008")->click();  // COM98 opens
          opens.push_back(Us(Clock::now() - t0));
          if (!dlg.PortOpen()) Fail("the ser2net line did not open");
          Spin(50);
          if (i < 19) dlg.findChild<QPushButton*>("1008")->click();  // and closes, but the last time
          Spin(50);
        }
        Report(("open, " + kind).c_str(), opens);
        Spin(200);
        std::vector<double> lat;
        QWidget* button = dlg.findChild<QWidget*>("1024");
        const QPointF at(5, 5);
        for (int i = 0; i < 2000; ++i) {
          QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
          QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
          const auto t0 = Clock::now();
          QApplication::sendEvent(button, &press);
          line.Await(14, true);
          lat.push_back(Us(Clock::now() - t0));
          QApplication::sendEvent(button, &release);
          line.Await(14, true);
        }
        Report(("press -> far end, " + kind).c_str(), lat);
        // The server frozen (SIGSTOP) while 1024 is held: RFC 2217 gives the line up and
        // writes the stop first, raw is released meanwhile. Timed from the server's waking
        // (SIGCONT) to the stop's last byte at the far end.
        std::vector<double> woken;
        for (int i = 0; i < 10; ++i) {
          if (!dlg.PortOpen()) dlg.findChild<QPushButton*>("1008")->click();
          if (!dlg.PortOpen()) Fail("the ser2net line did not open again");
          Spin(100);
          QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
          QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
          QApplication::sendEvent(button, &press);
          line.Await(14, true);
          ::kill(static_cast<pid_t>(server.processId()), SIGSTOP);
          if (rfc2217) {
            const auto limit = Clock::now() + std::chrono::seconds(5);
            while (dlg.PortOpen() && Clock::now() < limit) Spin(10);
            if (dlg.PortOpen()) Fail("a frozen RFC 2217 server was not given up");
          } else {
            QApplication::sendEvent(button, &release);
          }
          Spin(300);
          const auto t0 = Clock::now();
          ::kill(static_cast<pid_t>(server.processId()), SIGCONT);
          line.Await(14, true);
          woken.push_back(Us(Clock::now() - t0));
          if (rfc2217) QApplication::sendEvent(button, &release);
          Spin(100);
        }
        Report(("frozen server woken -> stop at far end, " + kind).c_str(), woken);
        if (dlg.PortOpen()) dlg.findChild<QPushButton*>("1008")->click();  // closed
        server.kill();
        server.waitForFinished();
      }
    }
    theApp.Port().SetTlsFiles({});
    dlg.findChild<QPushButton*>("1042")->click();
    ports->setCurrentIndex(ports->findText("COM99 (", Qt::MatchStartsWith));
    dlg.findChild<QPushButton*>("1008")->click();
    if (!dlg.PortOpen()) Fail("COM99 did not open again");
  }
  // A stick moved to its frame at the far end, on SDL's virtual joystick: from the move
  // (which the panel reads on its 10 ms pump, as it has no event node) and from the read
  // itself (where a real device's node wakes the panel). Moves are 60 ms apart, beyond
  // the 20-a-second pacing.
  dlg.StartGamepad(true);
  {
    // The panel has loaded SDL; the benchmark takes the virtual joystick's calls from it
    // rather than linking SDL, which would load it at every start-up measured below.
    void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!sdl) Fail("SDL is not loaded");
#define ZELK_BENCH_SDL(name) const auto name = reinterpret_cast<decltype(&::name)>(dlsym(sdl, #name));
    ZELK_BENCH_SDL(SDL_JoystickAttachVirtualEx)
    ZELK_BENCH_SDL(SDL_JoystickOpen)
    ZELK_BENCH_SDL(SDL_JoystickSetVirtualAxis)
    ZELK_BENCH_SDL(SDL_JoystickClose)
    ZELK_BENCH_SDL(SDL_JoystickDetachVirtual)
#undef ZELK_BENCH_SDL
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.axis_mask = 0x3f;
    d.button_mask = 0x7fff;
    d.name = "bench pad";
    SDL_Joystick* pad = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&d));
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    dlg.GamepadLayer()->Pump();
    if (!dlg.GamepadLayer()->Connected()) Fail("the virtual pad was not found");
    for (const bool pumped : {false, true}) {
      std::vector<double> lat;
      for (int i = 0; i < 400; ++i) {
        Spin(60);
        const auto t0 = Clock::now();
        SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, i % 2 ? 0 : 32767);
        if (pumped) dlg.GamepadLayer()->Pump();
        gimbal.Await(14, true);
        lat.push_back(Us(Clock::now() - t0));
      }
      Report(pumped ? "stick read -> far end" : "stick moved -> far end (10 ms pump)", lat);
    }
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(0);
    dlg.GamepadLayer()->Pump();
  }
  // A drift-value reply written at the far end to 1058 showing it; then the same with
  // each reply 1 ms behind the first 10 bytes of a cut version reply.
  {
    auto* label = dlg.findChild<QLabel*>("1058");
    const std::string cut = zelk::MaintenanceReply(zelk::ReplyKind::Version, "V2.4.1").substr(0, 10);
    for (const bool afterACut : {false, true}) {
      std::vector<double> lat;
      for (int i = 0; i < 2000; ++i) {
        if (afterACut) gimbal.SendAlone(cut);
        const double us = gimbal.ShowReply(label, i, std::chrono::seconds(5));
        if (us < 0) Fail("a reply was not shown within 5 s");
        lat.push_back(us);
      }
      Report(afterACut ? "reply -> 1058 shown, after a cut reply" : "reply -> 1058 shown", lat);
    }
  }
  // A stream of 1,000 drift-value replies a second, each timed from its write to 1058,
  // with the traffic window closed, open on its table, and open on its drift plot.
  // The three take turns in rounds, so that a change in the machine's load over the
  // run falls on all three alike.
  {
    auto* label = dlg.findChild<QLabel*>("1058");
    const char* names[] = {"reply -> 1058, 1000/s, no traffic window", "reply -> 1058, 1000/s, traffic table shown",
                           "reply -> 1058, 1000/s, drift plot shown"};
    std::vector<double> lat[3];
    int lost[3] = {};
    int i = 0;
    for (int round = 0; round < 4; ++round) {
      for (int mode = 0; mode < 3; ++mode) {
        if (mode == 0) dlg.OpenTraffic()->hide();
        if (mode == 1) dlg.OpenTraffic()->Tabs()->setCurrentIndex(0);
        if (mode == 2) dlg.OpenTraffic()->Tabs()->setCurrentIndex(1);
        Spin(300);
        auto next = Clock::now();
        for (int k = 0; k < 2500; ++k, ++i) {
          next += std::chrono::milliseconds(1);
          const double us = gimbal.ShowReply(label, i, std::chrono::milliseconds(200));
          if (us < 0) {  // counted and said, not waited for
            ++lost[mode];
            Spin(300);
            next = Clock::now();
            continue;
          }
          lat[mode].push_back(us);
          while (Clock::now() < next) QCoreApplication::processEvents();
        }
      }
    }
    for (int mode = 0; mode < 3; ++mode) {
      Report(names[mode], lat[mode]);
      if (lost[mode]) std::printf("  %d replies not shown within 200 ms\n", lost[mode]);
    }
    dlg.OpenTraffic()->close();
  }
  Flood(dlg, gimbal);
  // Idle: the port open, polling off, then on with every read answered.
  {
    const double before = CpuMs();
    Spin(10000);
    std::printf("idle 10 s, polling off: CPU %.1f ms\n", CpuMs() - before);
  }
  {
    std::atomic<bool> run{true};
    std::thread answer([&] {
      char buf[256];
      while (run) {
        pollfd fd{gimbal.master, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        const ssize_t r = read(gimbal.master, buf, sizeof buf);
        if (r >= 17) {
          const std::string reply = zelk::DriftValueReply(7);
          [[maybe_unused]] ssize_t w = write(gimbal.master, reply.data(), reply.size());
        }
      }
    });
    dlg.findChild<QPushButton*>("1086")->click();
    const double before = CpuMs();
    Spin(10000);
    std::printf("idle 10 s, polling on:  CPU %.1f ms (process, responder thread included)\n", CpuMs() - before);
    run = false;
    answer.join();
  }
  theApp.Port().ClosePort();
  return 0;
}
