// The gimbal's session: the line to it, the owner of the port it goes through (its news,
// as signals), the keeper of the gimbal's stream (whose recordings carry the line's rows),
// and the sources that steer through the line on the picture. What the port
// says lands here and goes on to the line; whoever shows the panel (the window, a bench, a
// test) hears the rest through the signals. The sources that steer hear the line's own
// signals (Line.h), so nothing of steering passes through a window.
#pragma once

#include "Line.h"
#include "PortNews.h"
#include "Reply.h"
#include "SerialPort.h"

#include <QObject>
#include <functional>
#include <memory>

class Aiming;
class Following;
class GamepadSteering;
class PictureSteering;
class TrafficRecorder;
class VideoSource;

class GimbalSession : public QObject {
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

  // The gimbal's stream, made on first use (its helper runs only while it is shown).
  VideoSource& Video();
  // The stick's steering, the picture's (a drag, the keys, the wheel), an aim by a click
  // and a follow: each made on first use, and each ended before the line goes.
  GamepadSteering& Stick();
  PictureSteering& Steering();
  Aiming& Aim();
  Following& Follow();

  // The port's news, for a test that plays the port (the session hears it by itself).
  PortNews& News() { return m_news; }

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
  void Received(const char* block, const PortReceiveInfo& info);
  void GivenUp(bool stopsLost);

  CSerialPort& m_port;
  TrafficRecorder& m_record;
  Line m_line;
  PortNews m_news;
  std::unique_ptr<VideoSource> m_video;
  std::unique_ptr<GamepadSteering> m_stick;
  std::unique_ptr<PictureSteering> m_steering;
  std::unique_ptr<Aiming> m_aiming;
  std::unique_ptr<Following> m_following;
};
