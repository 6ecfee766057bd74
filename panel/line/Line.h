// The line's room: the one part that owns what goes to the gimbal and what comes back.
// Frames go out by id (their text is made here, at the edge where the port takes
// bytes) and into the traffic record; the arbiter says who drives pan and tilt; the
// ledger knows what moves, and the port holds the stop of every motion that reached
// the line, so that whatever ends it (a source, a close, the line given up) writes
// that stop exactly once. Replies are joined and recorded here. Window thread only.
#pragma once

#include "Arbiter.h"
#include "Motion.h"
#include "MotionLedger.h"
#include "Reply.h"
#include "SerialPort.h"

#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <string_view>

class TrafficRecorder;

class Line : public QObject {
  Q_OBJECT

 public:
  Line(CSerialPort& port, TrafficRecorder& record, QObject* parent = nullptr);
  ~Line() override;

  // The line as the operator has it: opened with its rate, closed by the operator (every
  // motion stops once first), or lost (the port wrote the stops it held). Closed or
  // lost, every source that joined is told.
  bool IsOpen() const { return m_open && m_port.IsOpened(); }
  void Opened(unsigned rate);
  void Close();
  void Lost();
  unsigned Rate() const { return m_rate; }
  // The speed chosen in the panel (1043), for the sources that steer at it.
  void SetChosenSpeed(int speed) { m_chosenSpeed = speed; }
  int ChosenSpeed() const { return m_chosenSpeed; }

  // A frame that starts or stops nothing of its own (a frame that does is entered in
  // the ledger as the panel's own).
  void Send(zelk::FrameId id) { Send(zelk::Out(id)); }
  void Send(const zelk::OutFrame& frame);
  // A frame that came as text and checksum: looked up once, here.
  void SendWire(std::string_view wire);

  // A motion's start from a source: refused while the line is closed or a stronger
  // source drives it. A start from another source replaces the motion.
  bool Start(steering::Source s, zelk::Motion m, const zelk::OutFrame& start);
  // The source is done: the motion's one stop goes out if the source drives it.
  void Stop(steering::Source s, zelk::Motion m);
  // A start at rest (a hold at speed 0): the motion's stop, once. It ends whatever
  // moves there as a start of the source's would (weaker sources lose the axis), and
  // leaves nothing for a release to stop.
  void Halt(steering::Source s, zelk::Motion m);
  // A start whose stop the port writes `seconds` later; `stopped` once it has gone.
  bool Pulse(steering::Source s, zelk::Motion m, const zelk::OutFrame& start, double seconds, std::function<void()> stopped = {});
  void EndPulseNow(zelk::Motion m);
  // The pulse's stop is not sent: a stronger start has replaced its motion.
  void DropPulse(zelk::Motion m);
  // A job of the source's begins (an aim, a follow) before its first start: what the
  // arbiter says it interrupts is told now, so that nothing else moves the picture it
  // measures.
  void Begin(steering::Source s);
  // Aiming asks for an axis before its pulse, and lets it go once the pulse has ended.
  bool Claim(steering::Source s, zelk::Axis a);
  void Released(steering::Source s, zelk::Axis a);
  // Every motion the source drives stops once; EndAll: every motion at all.
  void EndSource(steering::Source s);
  void EndAll();
  bool Drives(steering::Source s, zelk::Motion m) const { return m_ledger.Drives(s, m); }
  std::optional<steering::Source> Driver(zelk::Axis a) const { return m_arbiter.Driver(a); }
  const line::MotionLedger& Ledger() const { return m_ledger; }

  // A block the port handed over: joined, recorded, decoded.
  zelk::Reply Received(const char* block, const PortReceiveInfo& info);

  // The stops the port thread wrote by itself, taken on this thread.
  Q_INVOKABLE void TakeWrittenStops();

 signals:
  // What the line tells the sources that steer through it; each connects for its life.
  // A stronger source holds `axis` now (held), or has let go of it: news for `weaker`.
  void axisHeld(steering::Source weaker, zelk::Axis axis, bool held);
  // A start has ended what `source` was doing (the arbiter's rule, Arbiter::Interrupts).
  void interrupted(steering::Source source);
  // The line is closed or lost: what was under way is over, its stops gone with it.
  void gone();
  // The line has opened: a source that holds an input now starts nothing until it rests.
  void opened();

 private:
  steering::Arbiter::Host ArbiterHost();
  bool MayTake(steering::Source s, zelk::Motion m) const;
  void Write(const zelk::OutFrame& frame);
  bool WriteStart(steering::Source s, zelk::Motion m, const zelk::OutFrame& start, std::int64_t durationUs,
                  std::function<void()> stopped);
  void WriteStop(zelk::Motion m);
  void Forget();
  void TellPort();
  void Ended(zelk::Motion m);

  // What the port thread says of the stops it wrote, under a lock of our own: the
  // port may hold a stop longer than this part lives.
  struct WrittenStop {
    zelk::Motion motion;
    unsigned generation;
    std::int64_t atUs;
  };
  struct Mailbox {
    std::mutex mutex;
    Line* line = nullptr;
    std::vector<WrittenStop> stops;
  };

  CSerialPort& m_port;
  std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
  TrafficRecorder& m_record;
  steering::Arbiter m_arbiter;
  line::MotionLedger m_ledger;
  zelk::ReplyJoiner m_replies;
  std::array<std::function<void()>, zelk::kMotions> m_whenStopped;  // a pulse's owner waits for its stop
  bool m_open = false;
  unsigned m_rate = 115200;
  int m_chosenSpeed = 50;
};
