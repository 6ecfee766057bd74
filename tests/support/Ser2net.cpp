/*
 * Runs a real ser2net process between a pseudo-terminal and loopback ports, and writes the links
 * and settings by which the panel finds it. The constructor picks ports, starts the process with
 * its configuration on the command line, and returns only once the kernel's socket table shows
 * that process listening. Url then names the port for the wanted protocol, and LinkUrl stores such
 * an address under a COM number. The settings folder must be in place before LinkUrl or
 * WriteSettings is called, as both write into it.
 */
#include "Ser2net.h"

#include "ConfigFolder.h"
#include "Lines.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// bound but does not listen, and the caller must close it.
int BoundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

int FreePort() {
  int port = 0;
  ::close(BoundSocket(port));
  // Nothing reserves the port once the socket is closed.
  return port;
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Listening(int port, qint64 pid) {
  QFile tcp(QStringLiteral("/proc/net/tcp"));
  if (!tcp.open(QIODevice::ReadOnly)) return false;
  const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : tcp.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    // Field 1 is the local address, 3 the state (0A is listening) and 9 the socket's inode. The
    // heading line fails the address comparison.
    if (f.size() <= 9 || f[1] != local || f[3] != "0A") continue;
    if (pid <= 0) return true;
    // The listening socket's inode among the process's descriptors.
    const QString socket = QStringLiteral("socket:[%1]").arg(QString::fromLatin1(f[9]));
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Descriptor links to sockets point at no real file, and QDir lists such links only with the
    // System filter.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
      if (QFileInfo(fds.filePath(fd)).symLinkTarget().endsWith(socket) || QFile::symLinkTarget(fds.filePath(fd)) == socket) return true;
  }
  return false;
}

// A free port is free only when asked: a test beside this one may take it before ser2net
// binds it, and ser2net then runs on without listening, while the other's server answers
// there. So the port is ours only once ser2net itself listens on it; else new ports.
Ser2net::Ser2net(const QString& device, bool rfc2217, const QString& ssl, const QString& authdir, bool both)
    : port(0), m_rfc2217(rfc2217), m_otherPort(-1) {
  const auto connection = [&](const QString& name, bool telnet, int at) {
    const QString accepter = QStringLiteral("%1%2tcp,127.0.0.1,%3")
                                 .arg(telnet ? "telnet(rfc2217)," : "", ssl.isEmpty() ? QString() : QStringLiteral("ssl(%1),").arg(ssl))
                                 .arg(at);
    // Each # stands for a line break, and the spaces after it are the YAML indentation.
    QString text = QStringLiteral("connection: &%1#  accepter: %2#  connector: serialdev,%3,115200n81,local#"
                                  "  options:#    kickolduser: false")
                       .arg(name, accepter, device);
    if (!authdir.isEmpty()) text += QStringLiteral("#    authdir: %1").arg(authdir);
    return text;
  };
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  for (int attempt = 0; attempt < 8; ++attempt) {
    port = FreePort();
    m_otherPort = both ? FreePort() : -1;
    QString config = connection(QStringLiteral("line"), rfc2217, port);
    if (both) config += QStringLiteral("#") + connection(QStringLiteral("other"), !rfc2217, m_otherPort);
    m_process.start(QStringLiteral("ser2net"), {QStringLiteral("-d"), QStringLiteral("-u"), QStringLiteral("-Y"), config});
    if (!m_process.waitForStarted()) qFatal("ser2net did not start");
    const qint64 pid = m_process.processId();
    // With two ports, both must belong to this process; one alone does not count.
    const auto ours = [&] { return Listening(port, pid) && (m_otherPort < 0 || Listening(m_otherPort, pid)); };
    QElapsedTimer t;
    t.start();
    while (!ours() && t.elapsed() < 5000) QTest::qWait(20);
    if (ours()) return;
    // The process must have ended before the next attempt can start it again with new ports.
    Kill();
  }
  qFatal("ser2net does not listen: %s", m_process.readAll().constData());
}

Ser2net::~Ser2net() { Kill(); }

void Ser2net::Kill() {
  if (m_process.state() == QProcess::NotRunning) return;
  // SIGKILL also ends a process that Freeze has stopped.
  m_process.kill();
  m_process.waitForFinished(3000);
}

void Ser2net::Freeze(bool frozen) { ::kill(static_cast<pid_t>(m_process.processId()), frozen ? SIGSTOP : SIGCONT); }

QString Ser2net::Url(bool rfc2217, bool tls) const {
  // With a second port, the protocol picks between them: if the first serves RFC 2217, Url(false)
  // gives the second. Without one, the first port is returned whatever is asked.
  const int at = m_otherPort >= 0 && rfc2217 != m_rfc2217 ? m_otherPort : port;
  return QStringLiteral("%1%2://127.0.0.1:%3").arg(rfc2217 ? "rfc2217" : "tcp", tls ? "+tls" : "").arg(at);
}

void LinkUrl(int number, const QString& url) {
  // A failed QVERIFY marks the test as failed but returns only from this helper, so the caller
  // runs on.
  QVERIFY(!zelk::lines::LinkPort(settings::PortsFolder(), number, url.toStdString()).empty());
}

unsigned LineSpeed(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return ::cfgetospeed(&t);
}

void WriteSettings(const QByteArray& text) {
  QVERIFY(QDir().mkpath(QFileInfo(QString::fromStdString(settings::FilePath())).absolutePath()));
  QFile conf(QString::fromStdString(settings::FilePath()));
  // WriteOnly empties an existing file, so earlier settings do not linger. The text is flushed
  // when conf goes out of scope, before the caller can load it.
  QVERIFY(conf.open(QIODevice::WriteOnly));
  conf.write(text);
}
