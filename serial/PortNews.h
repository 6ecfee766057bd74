// The port's owner as signals: what the port says of the line reaches whoever connects,
// and the owner's side knows no one above it. Every signal comes on the thread that
// opened the port, connected directly (a received block is valid only during the call).
#pragma once

#include "SerialPort.h"

#include <QObject>
#include <QString>
#include <functional>

class PortNews : public QObject, public SerialPortOwner {
  Q_OBJECT

 public:
  using QObject::QObject;

  void OnPortReceived(const char* block, const PortReceiveInfo& info) override { emit received(block, info); }
  void OnPortReport(const QString& caption, const QString& text, std::function<void()> closed) override {
    emit reported(caption, text, std::move(closed));
  }
  void OnPortGivenUp(bool stopsLost) override { emit givenUp(stopsLost); }
  void OnTlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail) override {
    emit tlsRefused(portNumber, why, detail);
  }
  void OnLinkNote(const QString& note) override { emit linkNote(note); }
  void OnDeadMan(int stops) override { emit deadMan(stops); }

 signals:
  void received(const char* block, const PortReceiveInfo& info);
  void reported(const QString& caption, const QString& text, std::function<void()> closed);
  void givenUp(bool stopsLost);
  void tlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail);
  void linkNote(const QString& note);
  void deadMan(int stops);
};
