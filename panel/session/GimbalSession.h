// The gimbal's session: the line to it, and the owner of the port it goes through. What
// the port says lands here and goes on to the line; whoever shows the panel (the window,
// a bench, a test) hears the rest through the signals. The sources that steer hear the
// line's own signals (Line.h), so nothing of steering passes through a window.
#pragma once

#include "Line.h"
#include "Reply.h"
#include "SerialPort.h"

#include <QObject>
#include <functional>

class TrafficRecorder;

class GimbalSession : public QObject, public SerialPortOwner {
  Q_OBJECT

 public:
  GimbalSession(CSerialPort& port, TrafficRecorder& record, QObject* parent = nullptr);
  ~GimbalSession() override;

  Line& TheLine() { return m_line; }
  CSerialPort& Port() { return m_port; }
  TrafficRecorder& Record() { return m_record; }
  // The port opened at `rate`, this session its owner, and the line with it; false: it
  // did not open (the port has said why).
  bool Open(unsigned port, unsigned rate);

  // The port's owner.
  void OnPortReceived(const char* block, const PortReceiveInfo& info) override;
  void OnPortReport(const QString& caption, const QString& text, std::function<void()> closed) override;
  void OnPortGivenUp(bool stopsLost) override;
  void OnTlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail) override;
  void OnLinkNote(const QString& note) override;
  void OnDeadMan(int stops) override;

 signals:
  // One of the gimbal's replies, decoded (never None).
  void replied(const zelk::Reply& reply);
  // The link's report for the operator (call `closed` once its box is closed).
  void reported(const QString& caption, const QString& text, std::function<void()> closed);
  // The line is gone (the sources that steer through it are told already).
  void givenUp(bool stopsLost);
  void tlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail);
  // The line stopped what it held by itself: the panel stood still past its bound.
  void deadMan(int stops);

 private:
  CSerialPort& m_port;
  TrafficRecorder& m_record;
  Line m_line;
};
