// Test fixtures: a pseudo-terminal pair standing in for the gimbal's serial line, a
// private config folder, and a reader of frames at the far end.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "FrameReader.h"
#include "SerialPort.h"

// Points XDG_CONFIG_HOME at a fresh folder for the life of the object.
class TempConfig {
 public:
  TempConfig();
  ~TempConfig();
  QString Folder() const { return m_dir.path(); }

 private:
  QTemporaryDir m_dir;
  QByteArray m_previous;
  bool m_hadPrevious;
};

// The far end of the panel's line. Every frame read here must be whole and well
// formed: a bad checksum or a byte outside a frame fails the running test.
// A port object that finds its COM<n> links where the panel's would: in the ports
// folder of the configuration in force when it is made.
class ConfiguredPort : public CSerialPort {
 public:
  ConfiguredPort();
};

class Pty {
 public:
  enum class SlaveSide { Held, Released };
  // Opens a pair and, if portNumber > 0, links the device as COM<n> in the ports folder.
  // Held keeps the terminal side open here so that the line stays up while the panel
  // in this process closes it; a panel in another process needs it Released, or it
  // would find the line held by this one.
  explicit Pty(int portNumber = 0, SlaveSide slave = SlaveSide::Held);
  ~Pty();
  QString DevicePath() const { return m_path; }
  int Master() const { return m_master; }
  int Slave() const { return m_slave; }
  void Link(int portNumber);
  void Write(const QByteArray& bytes);
  // What fits now, never waiting: the bytes written (a flood that nobody may read).
  qsizetype Offer(const QByteArray& bytes);
  // What has arrived so far, without waiting.
  QByteArray ReadNow();
  // Reads until n bytes have arrived or the wait ends (events are processed meanwhile).
  QByteArray ReadBytes(int n, int timeoutMs = 5000);
  // Frames received so far (the event loop runs for up to waitMs for the first one).
  QStringList Frames(int waitMs = 0);
  // Waits until count frames have arrived in all since the last Take, then takes them.
  QStringList TakeFrames(int count, int timeoutMs = 5000);
  // Frames that have arrived, without waiting.
  QStringList TakeNow();
  // Everything that arrives within the quiet period.
  QStringList TakeAll(int quietMs = 150);
  void CloseMaster();

  // What a bad checksum or a stray byte does; by default it fails the running test.
  std::function<void(const QByteArray& what)> onWireFault;

 private:
  void Pump();
  int m_master = -1;
  int m_slave = -1;  // held so the line stays up while the panel is closed
  QString m_path;
  QString m_link;
  zelk::FrameReader m_reader;
  std::size_t m_skippedSeen = 0;
  QStringList m_frames;
};

// One COM name as the port list shows it.
QString PortListName(int number, const QString& device);
