// The line in its own process, timed at the far end: from the panel's end (its channel
// closed, as its death closes it) mid-hold to the stop's last byte at the far end, on a
// pseudo-terminal and through Debian's ser2net (raw and RFC 2217); and the dead-man's
// bound as the operator sees it: from the hold's last renewal (here: none after its
// start, the event loop never turning) to the stop.
//   line-bench [DEATHS]   (default 50 a link kind)
#include "BenchSupport.h"
#include "Catalogue.h"
#include "Frame.h"
#include "Lines.h"
#include "Motion.h"
#include "SerialPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Silent : SerialPortOwner {
  void OnPortReceived(const char*, const PortReceiveInfo&) override {}
  void OnPortReport(const QString& caption, const QString& text, std::function<void()> closed) override {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    if (closed) closed();
  }
  void OnPortGivenUp(bool) override {}
  void OnTlsRefused(unsigned, zelk::serial::TlsRefusal, const QString&) override {}
  void OnLinkNote(const QString&) override {}
  int deadMen = 0;
  void OnDeadMan(int) override { ++deadMen; }
};

std::vector<unsigned char> Wire(zelk::FrameId id, const std::string& text = {}) {
  const std::string w = zelk::WithChecksum(text.empty() ? zelk::FrameText(id) : text);
  return {w.begin(), w.end()};
}

// Waits for `bytes` more bytes at the far end; the time the last of them came.
Clock::time_point Await(int master, std::size_t bytes, int limitMs = 5000) {
  std::size_t got = 0;
  char buf[256];
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  while (got < bytes && Clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 5) > 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) got += std::size_t(n);
    }
  }
  if (got < bytes) bench::Fail("the far end did not get what was written");
  return Clock::now();
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

void Report(const char* what, std::vector<double> ms) {
  std::printf("%-34s p50 %7.2f ms  max %7.2f ms  (n = %zu)\n", what, bench::Percentile(ms, 0.5), bench::Percentile(ms, 1), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int deaths = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  QTemporaryDir config;
  const std::string ports = config.path().toStdString() + "/ports";
  QDir().mkpath(QString::fromStdString(ports));
  // Two lines: one the panel opens itself, one that ser2net serves (it holds its device,
  // which would be another user's to the first).
  struct Far {
    int master = -1;
    char name[256] = {};
  } direct, served;
  for (Far* f : {&direct, &served}) {
    int slave = -1;
    if (::openpty(&f->master, &slave, f->name, nullptr, nullptr) != 0) bench::Fail("no pseudo-terminal");
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(f->master, F_SETFL, O_NONBLOCK);
    ::close(slave);  // the line opens it itself
  }
  const std::vector<unsigned char> start = Wire(zelk::FrameId::PanSpeed, zelk::SpeedFrame(zelk::Direction::Right, 50));
  const std::vector<unsigned char> stop = Wire(zelk::FrameId::PanStop);
  const int pan = zelk::Index(zelk::Motion::Pan);
  Silent owner;

  struct Kind {
    const char* name;
    std::string url;  // empty: the pseudo-terminal itself
    bool rfc2217;
  };
  const int rawPort = FreePort(), telnetPort = FreePort();
  std::vector<Kind> kinds = {{"pseudo-terminal", {}, false},
                             {"ser2net raw", "tcp://127.0.0.1:" + std::to_string(rawPort), false},
                             {"ser2net RFC 2217", "rfc2217://127.0.0.1:" + std::to_string(telnetPort), true}};
  QProcess server;
  server.start(QStringLiteral("ser2net"),
               {QStringLiteral("-d"), QStringLiteral("-u"), QStringLiteral("-Y"),
                QStringLiteral("connection: &a#  accepter: tcp,127.0.0.1,%1#  connector: serialdev,%3,115200n81,local#  options:#    kickolduser: false#"
                               "connection: &b#  accepter: telnet(rfc2217),tcp,127.0.0.1,%2#  connector: serialdev,%3,115200n81,local#  options:#    kickolduser: false")
                    .arg(rawPort)
                    .arg(telnetPort)
                    .arg(QString::fromLatin1(served.name))});
  const bool serving = server.waitForStarted();
  bench::Spin(1000);

  for (const Kind& k : kinds) {
    const int master = k.url.empty() ? direct.master : served.master;
    if (k.url.empty()) {
      ::symlink(direct.name, (ports + "/COM5").c_str());
    } else {
      if (!serving) continue;
      ::unlink((ports + "/COM5").c_str());
      ::symlink(k.url.c_str(), (ports + "/COM5").c_str());
    }
    std::vector<double> ms;
    for (int i = 0; i < deaths; ++i) {
      CSerialPort port;
      port.SetPortsFolder(ports);
      port.SetDeadMan(5000);
      if (!port.InitPort(&owner, 5, 115200) || !port.StartMonitoring()) bench::Fail(k.name);
      port.WriteStart(pan, start, stop, 0, {});
      Await(master, start.size());
      const auto t0 = Clock::now();
      port.Orphan();
      ms.push_back(std::chrono::duration<double, std::milli>(Await(master, stop.size()) - t0).count());
      bench::Spin(k.url.empty() ? 20 : 1300);  // the server lets the connection go
    }
    Report((std::string("panel's end -> stop, ") + k.name).c_str(), ms);
  }

  // The dead-man's switch as the operator sees it: no renewal after the start.
  ::unlink((ports + "/COM5").c_str());
  ::symlink(direct.name, (ports + "/COM5").c_str());
  const int master = direct.master;
  std::vector<double> bound;
  for (int i = 0; i < 20; ++i) {
    CSerialPort port;
    port.SetPortsFolder(ports);
    port.SetDeadMan(500);
    if (!port.InitPort(&owner, 5, 115200) || !port.StartMonitoring()) bench::Fail("dead-man");
    port.WriteStart(pan, start, stop, 0, {});
    const auto started = Await(master, start.size());
    // This thread stands still: nothing renews the hold.
    bound.push_back(std::chrono::duration<double, std::milli>(Await(master, stop.size(), 3000) - started).count());
    port.ClosePort();
  }
  Report("dead-man (500 ms): start -> stop", bound);
  server.kill();
  server.waitForFinished();
  return 0;
}
