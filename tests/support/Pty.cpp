/*
 * Acts as the device on a serial line by holding the master of a pseudo-terminal whose other side
 * the panel opens. ReadNow drains the master, Pump passes those bytes through the frame reader
 * into m_frames, and the frame functions pump until their own condition holds. Raw reads and
 * frames draw on the same stream, so bytes taken by ReadNow or ReadBytes never become frames. The
 * waits run the event loop, which lets a panel in this process go on working.
 */
#include "Pty.h"

#include "ConfigFolder.h"
#include "Lines.h"
#include "PortInfo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

ConfiguredPort::ConfiguredPort() { SetPortsFolder(settings::PortsFolder()); }

// qgetenv gives the same empty array for an unset variable and an empty one, so the flag tells the
// destructor whether to restore or unset.
TempConfig::TempConfig() : m_hadPrevious(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
  m_previous = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
}

TempConfig::~TempConfig() {
  if (m_hadPrevious)
    qputenv("XDG_CONFIG_HOME", m_previous);
  else
    qunsetenv("XDG_CONFIG_HOME");
}

Pty::Pty(int portNumber, Pty::SlaveSide slave)
    : onWireFault([](const QByteArray& what) { QTest::qFail(what.constData(), __FILE__, __LINE__); }) {
  zelk::lines::PtyPair pair;
  if (!zelk::lines::OpenRawPty(pair)) qFatal("openpty failed");
  m_master = pair.master;
  m_slave = pair.slave;
  m_path = QString::fromStdString(pair.device);
  if (slave == SlaveSide::Released) {
    ::close(m_slave);
    // Marked closed so that the destructor does not close a descriptor number that may since
    // belong to something else.
    m_slave = -1;
  }
  if (portNumber > 0) Link(portNumber);
}

Pty::~Pty() {
  if (!m_link.isEmpty()) QFile::remove(m_link);
  CloseMaster();
  if (m_slave >= 0) ::close(m_slave);
}

void Pty::Link(int portNumber) {
  m_link = QString::fromStdString(zelk::lines::LinkPort(settings::PortsFolder(), portNumber, m_path.toStdString()));
  if (m_link.isEmpty()) qFatal("cannot link COM%d", portNumber);
}

void Pty::CloseMaster() {
  if (m_master >= 0) ::close(m_master);
  m_master = -1;
  if (m_slave >= 0) ::close(m_slave);
  m_slave = -1;
}

void Pty::Write(const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(m_master, p, static_cast<size_t>(left));
    if (n > 0) {
      p += n;
      left -= n;
    } else if (errno == EAGAIN || errno == EINTR) {
      // Full or interrupted: wait up to 100 ms for room, then retry the rest. There is no overall
      // limit, so somebody must be reading; Offer is for a line that nobody reads.
      pollfd fd{m_master, POLLOUT, 0};
      ::poll(&fd, 1, 100);
    } else {
      return;
    }
  }
}

qsizetype Pty::Offer(const QByteArray& bytes) {
  const ssize_t n = ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
  return n > 0 ? n : 0;
}

QByteArray Pty::ReadNow() {
  QByteArray out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    // The loop ends only here, so the master has to be non-blocking.
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

// May return more than n bytes, as ReadNow takes all there is, or fewer when the time runs out.
QByteArray Pty::ReadBytes(int n, int timeoutMs) {
  QByteArray out;
  QElapsedTimer t;
  t.start();
  while (out.size() < n && t.elapsed() < timeoutMs) {
    out += ReadNow();
    if (out.size() < n) QTest::qWait(2);
  }
  return out;
}

void Pty::Pump() {
  const QByteArray bytes = ReadNow();
  m_reader.Append(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  while (auto f = m_reader.Next()) {
    if (!f->checksumGood) {
      onWireFault("bad checksum on the wire: " + QByteArray::fromStdString(f->text + f->checksum));
    }
    // A frame with a bad checksum is reported and still queued.
    m_frames << QString::fromStdString(f->text);
  }
  // Skipped is a running total, so only the growth is reported: 3 seen before and 5 now gives 2
  // stray bytes.
  if (m_reader.Skipped() != m_skippedSeen) {
    const QByteArray what = QByteArray::number(qulonglong(m_reader.Skipped() - m_skippedSeen)) + " stray bytes on the wire";
    m_skippedSeen = m_reader.Skipped();
    onWireFault(what);
  }
}

QStringList Pty::Frames(int waitMs) {
  QElapsedTimer t;
  t.start();
  do {
    Pump();
    if (!m_frames.isEmpty() || t.elapsed() >= waitMs) break;
    QTest::qWait(2);
  } while (true);
  return m_frames;
}

// Frames beyond count stay queued for the next call; at the timeout fewer may be returned.
QStringList Pty::TakeFrames(int count, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    Pump();
    if (m_frames.size() >= count || t.elapsed() >= timeoutMs) break;
    QTest::qWait(2);
  }
  QStringList taken = m_frames.mid(0, count);
  m_frames = m_frames.mid(count);
  return taken;
}

QStringList Pty::TakeNow() {
  Pump();
  QStringList taken = m_frames;
  m_frames.clear();
  return taken;
}

QStringList Pty::TakeAll(int quietMs) {
  QElapsedTimer quiet;
  quiet.start();
  // No size equals -1, so the first pass always restarts the timer. After that each change in the
  // count does: with 150 ms of quiet, a frame at 100 ms moves the end to about 250 ms.
  int seen = -1;
  while (quiet.elapsed() < quietMs) {
    Pump();
    if (m_frames.size() != seen) {
      seen = static_cast<int>(m_frames.size());
      quiet.restart();
    }
    QTest::qWait(5);
  }
  QStringList taken = m_frames;
  m_frames.clear();
  return taken;
}

QString PortListName(int number, const QString& device) { return PortEntry{number, device}.Name(); }
