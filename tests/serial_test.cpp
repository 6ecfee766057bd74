/*
 * Tests the serial port object against a pseudo-terminal whose far end the test holds. Most tests
 * build a Line, act on one end of it (port or pty) and check the other end, or what the Recorder
 * was told. The port works on threads of its own but hands its news over on the test's thread, so
 * a check either turns the event loop first (QTRY_..., qWait) or follows ClosePort, which serves a
 * hand-over under way. Plain sleeps are used where the test's thread has to look stalled.
 */
#include "Catalogue.h"
#include "Frame.h"
#include "PortInfo.h"
#include "ConfigFolder.h"
#include "Pty.h"
#include "SerialPort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

struct Recorder : SerialPortOwner {
  QList<QByteArray> blocks;
  QList<bool> terminated;
  QStringList reports, captions;
  int givenUp = 0;
  std::function<void()> duringBlock;
  bool keepBoxesOpen = false;  // as an operator who has not clicked OK yet
  std::vector<std::function<void()>> openBoxes;

  void OnPortReceived(const char* block, const PortReceiveInfo& info) override {
    // The explicit length keeps NUL bytes inside a block: "ab\0cd" is stored as 5 bytes, not cut
    // to 2.
    blocks << QByteArray(block, static_cast<int>(info.byteCount));
    // Reads one byte past the counted ones, so the port has to hand over a buffer of at least
    // byteCount + 1 bytes; the test on bursts requires that byte to be NUL.
    terminated << (block[info.byteCount] == '\0');
    if (duringBlock) duringBlock();
  }
  void OnPortReport(const QString& caption, const QString& text, std::function<void()> closed) override {
    captions << caption;
    reports << text;
    // Unless boxes are kept open, `closed` runs before this returns, as if OK had been clicked at
    // once. An empty `closed` is neither kept nor called.
    if (closed && keepBoxesOpen)
      openBoxes.push_back(std::move(closed));
    else if (closed)
      closed();
  }
  void CloseBoxes() {
    // The list is moved out before the calls, so a callback that leads to another report can
    // append to openBoxes without disturbing this loop. Each callback runs once.
    auto boxes = std::move(openBoxes);
    openBoxes.clear();
    for (auto& closed : boxes) closed();
  }
  void OnPortGivenUp(bool) override { ++givenUp; }
  void OnTlsRefused(unsigned, zelk::serial::TlsRefusal, const QString&) override {}
  void OnLinkNote(const QString&) override {}
  QByteArray All() const {
    QByteArray all;
    for (const QByteArray& b : blocks) all += b;
    return all;
  }
};

// A line linked as COM<n> and a port object with its owner, for one test.
struct Line {
  // pty takes n and not number: members are initialised in the order they are declared, and
  // number, the last, is still unset when pty is made.
  explicit Line(int n) : pty(n), number(n) {}
  bool Open() { return port.InitPort(&owner, static_cast<unsigned>(number), 115200) && port.StartMonitoring(); }
  // Tests unpack a Line with a structured binding, which goes by position: changing the order of
  // these members changes what each name there means.
  TempConfig config;
  Pty pty;
  ConfiguredPort port;
  Recorder owner;
  int number;
};

// User plus system time of all threads of this process, without its children; 1 s and 250000 us
// count as 1.25. Only the difference of two calls says anything.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot with the same name plus _data supplies the rows
// that QFETCH reads.
class SerialTest : public QObject {
  Q_OBJECT

 private slots:
  void opensClosesAndReopens() {
    Line line(7);
    auto& [config, pty, port, owner, number] = line;
    QCOMPARE(port.IsOpened(), 0);
    // Asks the terminal for its exclusive flag through the pty's own descriptor, which works
    // whether the port is open or not. Starting at -1 makes a failed ioctl match neither 0 nor 1.
    auto exclusive = [&] {
      int on = -1;
      ::ioctl(pty.Slave(), TIOCGEXCL, &on);
      return on;
    };
    // The same object goes round three times: ClosePort has to leave it fit for another InitPort,
    // and none of this may raise a report.
    for (int round = 0; round < 3; ++round) {
      QVERIFY(line.Open());
      QVERIFY(port.IsOpened());
      QVERIFY(port.MonitorRunning());
      QCOMPARE(exclusive(), 1);
      port.ClosePort();
      QCOMPARE(exclusive(), 0);  // others may open the line again
      QCOMPARE(port.IsOpened(), 0);
      QVERIFY(!port.MonitorRunning());
    }
    QVERIFY(owner.reports.isEmpty());
  }

  void devicesAreNumberedByKind_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("number");
    // Each kind counts on from a base of its own: ttyS from 1, ttyUSB from 33, ttyACM from 65, so
    // ttyUSB7 is 33 + 7 = 40. 0 means no number: a kind not known here, or a name without its
    // digits.
    const std::pair<const char*, int> cases[] = {
        {"ttyS0", 1}, {"ttyS3", 4}, {"ttyUSB0", 33}, {"ttyUSB7", 40}, {"ttyACM0", 65}, {"ttyACM2", 67},
        {"ttyAMA0", 0}, {"rfcomm0", 0}, {"ttyUSB", 0},
    };
    for (const auto& [device, number] : cases) QTest::addRow("%s", device) << QString::fromLatin1(device) << number;
  }
  void devicesAreNumberedByKind() {
    QFETCH(QString, device);
    QFETCH(int, number);
    QCOMPARE(CSerialPortInfo::numberByKind(device), number);
  }

  void ratesWithoutATermiosConstantAreAccepted() {
    Line line(8);
    auto& [config, pty, port, owner, number] = line;
    // Linux termios has no constant for 43000 and 56000; 921600 and 300 have one and go through
    // the same call. The test checks that the rate is accepted, not the speed the line then runs
    // at.
    for (unsigned baud : {43000u, 56000u, 921600u, 300u}) {
      QVERIFY(port.InitPort(&owner, 8, baud));
      port.ClosePort();
    }
    QVERIFY2(owner.reports.isEmpty(), qPrintable(owner.reports.join('|')));
  }

  // A pulse's stop is timed by the port thread: a window thread that stalls for longer
  // than the pulse does not stretch it; each way it can end writes its stop once, or
  // (dropped, because another start replaced the motion) not at all.
  void aPulseEndsOnTheSteadyClockOnce_data() {
    QTest::addColumn<QString>("end");
    for (const char* end : {"due", "ended now", "dropped", "port closed"}) QTest::addRow("%s", end) << end;
  }
  void aPulseEndsOnTheSteadyClockOnce() {
    QFETCH(QString, end);
    Line line(10);
    auto& [config, pty, port, owner, number] = line;
    QVERIFY(line.Open());
    // Only frames of the catalogue reach the line, a motion's start with its own stop.
    const auto bytes = [](const std::string& text) {
      const std::string wire = zelk::WithChecksum(text);
      return std::vector<unsigned char>(wire.begin(), wire.end());
    };
    const std::string start = zelk::SpeedFrame(zelk::Direction::Right, 50), stopFrame = zelk::FrameText(zelk::FrameId::PanStop);
    std::atomic<int> stops{0};
    std::atomic<std::int64_t> stoppedUs{0};
    // Only the "due" pulse is short enough to run out during the test. The others last 5 s, so a
    // stop that arrives within the 2 s read below came from the action taken and not from the
    // timer.
    const std::int64_t durationUs = end == "due" ? 300000 : 5000000;
    QVERIFY(port.WritePulse(0, bytes(start), bytes(stopFrame), durationUs, [&](std::int64_t at) {
      ++stops;
      stoppedUs = at;
    }));
    QVERIFY(!port.WritePulse(0, bytes(zelk::SpeedFrame(zelk::Direction::Left, 50)), bytes(stopFrame), durationUs, {}));  // one per slot
    QCOMPARE(pty.ReadBytes(14), QByteArray::fromStdString(zelk::WithChecksum(start)));
    // Taken once the start frame has arrived, a little after the pulse began, so the measured time
    // can fall short of 300000 us; the lower bound of 290000 allows for that.
    const std::int64_t startedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // msleep does not turn the event loop. A stop that waited for this thread would come after 600
    // ms or more and break the 550000 us bound at the end.
    if (end == "due") QThread::msleep(600);  // the window thread busy for longer than the pulse
    if (end == "ended now") QVERIFY(port.EndPulseNow(0));
    if (end == "dropped") QVERIFY(port.DropPulse(0));
    if (end == "port closed") port.ClosePort();
    if (end == "dropped") {
      QVERIFY(pty.ReadBytes(1, 300).isEmpty());
      QCOMPARE(stops.load(), 0);
      return;
    }
    const QByteArray stop = pty.ReadBytes(14, 2000);
    QCOMPARE(stop, QByteArray::fromStdString(zelk::WithChecksum(stopFrame)));
    QTRY_COMPARE(stops.load(), 1);  // said by the line's process, heard on this thread's next turn
    QTRY_VERIFY(!port.PulseRunning(0));
    QVERIFY(!port.EndPulseNow(0));  // gone: nothing more to end
    if (end != "port closed") QVERIFY(pty.ReadBytes(1, 300).isEmpty());
    if (end == "due") QVERIFY2(stoppedUs - startedUs > 290000 && stoppedUs - startedUs < 550000,
                               qPrintable(QString::number(stoppedUs - startedUs)));
  }

  void writesReachTheFarEndExactlyAndInOrder() {
    Line line(9);
    auto& [config, pty, port, owner, number] = line;
    QVERIFY(line.Open());
    QByteArray expected;
    for (int i = 0; i < 2000; ++i) {
      // Frames of the catalogue of every length it has (the only bytes the line writes).
      const std::string text = i % 3 == 0 ? zelk::ThresholdFrame(i) : zelk::TextFrame(zelk::TextTarget::ParamOne, std::string(std::size_t(i % 9), 'x'));
      const QByteArray frame = QByteArray::fromStdString(zelk::WithChecksum(text));
      expected += frame;
      // The test reads nothing until all 2000 writes are made, so the port has to keep what the
      // line cannot take yet, without loss or reordering.
      port.WriteToPort(reinterpret_cast<const unsigned char*>(frame.constData()), static_cast<std::uint32_t>(frame.size()));
    }
    const QByteArray got = pty.ReadBytes(static_cast<int>(expected.size()), 10000);
    // Sizes are compared first, so a short read fails with two plain numbers.
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    port.ClosePort();
  }

  void writesWhileClosedAreDropped() {
    Line line(10);
    auto& [config, pty, port, owner, number] = line;
    const QByteArray early = QByteArray::fromStdString(zelk::WithChecksum(zelk::FrameText(zelk::FrameId::Centre)));
    port.WriteToPort(reinterpret_cast<const unsigned char*>(early.constData()), static_cast<std::uint32_t>(early.size()));
    QVERIFY(line.Open());
    // A different frame from the early one: had the early write been kept, its bytes would come
    // first and the comparison below would fail.
    const QByteArray late = QByteArray::fromStdString(zelk::WithChecksum(zelk::FrameText(zelk::FrameId::PanStop)));
    port.WriteToPort(reinterpret_cast<const unsigned char*>(late.constData()), static_cast<std::uint32_t>(late.size()));
    QCOMPARE(pty.ReadBytes(static_cast<int>(late.size())), late);
    port.ClosePort();
    port.WriteToPort(reinterpret_cast<const unsigned char*>(early.constData()), static_cast<std::uint32_t>(early.size()));
    QVERIFY(line.Open());
    // Gives a frame wrongly kept from before the opening the time to reach the far end.
    QTest::qWait(50);
    QVERIFY(pty.ReadNow().isEmpty());
    port.ClosePort();
  }

  void receivedBurstsAreHandedOverWithTheirCount() {
    Line line(11);
    auto& [config, pty, port, owner, number] = line;
    QVERIFY(line.Open());
    const QByteArray withNul("ab\0cd", 5);
    pty.Write(withNul);
    QTRY_COMPARE(owner.All().size(), 5);
    QCOMPARE(owner.All(), withNul);
    QVERIFY(!owner.terminated.contains(false));
    QTest::qWait(20);
    pty.Write("second");
    // 5 bytes of the first burst and 6 of "second". The total is awaited, not a number of blocks,
    // as a burst may come in more than one piece.
    QTRY_COMPARE(owner.All().size(), 11);
    QVERIFY(owner.blocks.size() >= 2);  // two bursts, two hand-overs at least
    port.ClosePort();
  }

  void theFarEndHangingUpGivesOneReportAndNoBusyLoop() {
    Line line(12);
    auto& [config, pty, port, owner, number] = line;
    QVERIFY(line.Open());
    pty.CloseMaster();
    QTRY_COMPARE(owner.givenUp, 1);
    QCOMPARE(owner.reports.size(), 1);
    QVERIFY2(owner.reports[0].startsWith(QStringLiteral("COM12 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:")),
             qPrintable(owner.reports[0]));
    QCOMPARE(owner.captions[0], QStringLiteral("COM WaitCommEvent Error"));
    // The port counts as closed without a ClosePort call; the one at the end of the test has to be
    // harmless on a port that closed itself.
    QCOMPARE(port.IsOpened(), 0);
    QTRY_VERIFY(!port.MonitorRunning());
    const double before = CpuSeconds();
    QTest::qWait(1000);
    // A hung-up terminal stays ready to read, so a loop that kept polling it would use close to a
    // full second of CPU here.
    QVERIFY2(CpuSeconds() - before < 0.05, "CPU used after the hang-up");
    QCOMPARE(owner.reports.size(), 1);
    port.ClosePort();
  }

  void theFarEndReaderFailsOnAFaultyWire() {
    Pty pty;
    QStringList faults;
    pty.onWireFault = [&](const QByteArray& what) { faults << QString::fromLatin1(what); };
    auto send = [&](const QByteArray& b) { QCOMPARE(::write(pty.Slave(), b.constData(), size_t(b.size())), ssize_t(b.size())); };
    // The last two characters are the checksum: the twelve before them add up to 870, which is
    // 0x366, and the low byte is 66. TakeFrames gives the frame back without them.
    send("#QJUG2wPTZ0566");
    QCOMPARE(pty.TakeFrames(1), QStringList{QStringLiteral("#QJUG2wPTZ05")});
    QVERIFY(faults.isEmpty());
    send("#QJUG2wPTZ0567");
    // A frame with a wrong checksum is still returned; the fault is told apart from it, through
    // onWireFault.
    QCOMPARE(pty.TakeFrames(1).size(), 1);
    QCOMPARE(faults.value(0), QStringLiteral("bad checksum on the wire: #QJUG2wPTZ0567"));
    send("\r\n#QJUG2wPTZ0566");
    QCOMPARE(pty.TakeFrames(1).size(), 1);
    QCOMPARE(faults.value(1), QStringLiteral("2 stray bytes on the wire"));
  }

  void aBoxOfThePortThreadHoldsOnlyThePortThread() {
    Line line(20);
    auto& [config, pty, port, owner, number] = line;
    owner.keepBoxesOpen = true;
    QVERIFY(line.Open());
    pty.CloseMaster();
    QTRY_COMPARE(owner.givenUp, 1);  // this thread goes on while the box is up
    QCOMPARE(owner.openBoxes.size(), std::size_t(1));
    QTest::qWait(100);
    QVERIFY(port.MonitorRunning());  // the port thread waits for the operator
    owner.CloseBoxes();
    QTRY_VERIFY(!port.MonitorRunning());

    // Closing the port does not wait for a box that is still up; closing it later
    // is harmless.
    Pty again(20);
    QVERIFY(line.Open());
    again.CloseMaster();
    QTRY_COMPARE(owner.givenUp, 2);
    QElapsedTimer t;
    t.start();
    // The second box is still open here, its callback held in openBoxes, so ClosePort has to end
    // the port thread without it.
    port.ClosePort();
    QVERIFY(t.elapsed() < 1000);
    QVERIFY(!port.MonitorRunning());
    Pty third(20);
    QVERIFY(line.Open());
    // This callback belongs to the opening before; called now, it must not end the new one.
    owner.CloseBoxes();
    QTest::qWait(50);
    QVERIFY(port.IsOpened());
    QCOMPARE(owner.reports.size(), 2);
    port.ClosePort();
  }

  void openFailuresSayWhy() {
    TempConfig config;
    Pty pty(13);
    Recorder owner;
    // Two port objects on one line: while holder has it, the other's InitPort returns 0 and
    // reports access denied; after holder closes, the same call succeeds.
    ConfiguredPort holder, port;
    QVERIFY(holder.InitPort(&owner, 13, 9600));
    QCOMPARE(port.InitPort(&owner, 13, 9600), 0);
    QCOMPARE(owner.captions.value(0), QStringLiteral("COM InitPort Error"));
    QVERIFY2(owner.reports.value(0).startsWith(QStringLiteral("COM13 ERROR_ACCESS_DENIED,Error Code:")), qPrintable(owner.reports.value(0)));
    holder.ClosePort();
    QVERIFY(port.InitPort(&owner, 13, 9600));
    port.ClosePort();

    owner.reports.clear();
    QCOMPARE(port.InitPort(&owner, 0, 9600), 0);
    QCOMPARE(owner.reports.value(0), QStringLiteral("COM0 ERROR_FILE_NOT_FOUND,Error Code:2"));

    // A link to a device that goes away between listing and opening, and one to
    // something that is no serial line.
    owner.reports.clear();
    QDir().mkpath(QString::fromStdString(settings::PortsFolder()));
    const QString devNull = QString::fromStdString(settings::PortsFolder()) + QStringLiteral("/COM14");
    QVERIFY(::symlink("/dev/null", devNull.toLocal8Bit().constData()) == 0);
    QCOMPARE(port.InitPort(&owner, 14, 9600), 0);
    // /dev/null can be opened but is no terminal: the port refuses it without a report, unlike the
    // dangling link below, which is reported as not found.
    QVERIFY(owner.reports.isEmpty());
    const QString dangling = QString::fromStdString(settings::PortsFolder()) + QStringLiteral("/COM15");
    QVERIFY(::symlink("/dev/zelk-no-such-device", dangling.toLocal8Bit().constData()) == 0);
    QCOMPARE(port.InitPort(&owner, 15, 9600), 0);
    QCOMPARE(owner.reports.value(0), QStringLiteral("COM15 ERROR_FILE_NOT_FOUND,Error Code:2"));
  }

  void closeServesAHandOverUnderWay() {
    Line line(16);
    auto& [config, pty, port, owner, number] = line;
    QVERIFY(line.Open());
    pty.Write("pending");
    QThread::msleep(100);  // the port thread is now waiting for this thread
    QElapsedTimer t;
    t.start();
    // Called on the very thread the port thread is waiting for, so ClosePort has to take the block
    // itself; if it only waited for the port thread to end, neither would go on.
    port.ClosePort();
    QVERIFY(t.elapsed() < 1000);
    QCOMPARE(owner.All(), QByteArray("pending"));
    const int delivered = static_cast<int>(owner.blocks.size());
    QTest::qWait(50);
    QCOMPARE(owner.blocks.size(), delivered);
  }

  void aHangUpRacingClosePortNeverDeadlocks() {
    TempConfig config;
    ConfiguredPort port;
    Recorder owner;
    for (int i = 0; i < 60; ++i) {
      Pty pty(18);
      QVERIFY(port.InitPort(&owner, 18, 115200));
      QVERIFY(port.StartMonitoring());
      // 0 to 399 us against the fixed 200 us below, so over the 60 rounds the hang-up falls now
      // before ClosePort, now during or after it.
      const int delayUs = static_cast<int>(QRandomGenerator::global()->bounded(0, 400));
      std::thread hangUp([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        pty.CloseMaster();
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      QElapsedTimer t;
      t.start();
      port.ClosePort();  // never waits for a box that nobody serves
      QVERIFY(t.elapsed() < 1000);
      hangUp.join();
      QVERIFY(!port.MonitorRunning());
      QCoreApplication::processEvents();
    }
  }

  void openAndCloseLeaveNothingBehind() {
    Line line(19);
    auto& [config, pty, port, owner, number] = line;
    auto count = [](const char* folder) { return QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(); };
    QVERIFY(port.InitPort(&owner, 19, 115200));  // the first open makes what lives on
    port.ClosePort();
    const auto fds = count("/proc/self/fd"), threads = count("/proc/self/task");
    for (int i = 0; i < 50; ++i) {
      QVERIFY(line.Open());
      pty.Write("x");
      port.ClosePort();
    }
    // An exact match: one descriptor left behind per round would show as 50 more.
    QCOMPARE(count("/proc/self/fd"), fds);
    // A line's process still ending is waited for by a thread of its own, which ends with
    // it: there may be one fewer than before, never one more for long.
    QTRY_VERIFY(count("/proc/self/task") <= threads);
  }

  void closeWhileBytesFloodReturnsPromptly() {
    Line line(17);
    auto& [config, pty, port, owner, number] = line;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
      const QByteArray chunk(64, 'z');
      while (flooding) {
        ::write(pty.Master(), chunk.constData(), static_cast<size_t>(chunk.size()));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // A failed check returns from the test at once, and destroying a thread not yet joined would
    // end the program. The flag is cleared before the join, or the flood would never stop.
    // Declared after the flag and the thread, this guard is destroyed before them.
    struct Join {
      std::atomic<bool>& flag;
      std::thread& t;
      ~Join() {
        flag = false;
        if (t.joinable()) t.join();
      }
    } join{flooding, flood};
    for (int i = 0; i < 200; ++i) {
      QVERIFY(line.Open());
      QTest::qWait(static_cast<int>(QRandomGenerator::global()->bounded(1, 15)));
      QElapsedTimer t;
      t.start();
      port.ClosePort();
      QVERIFY(t.elapsed() < 1000);
      const int delivered = static_cast<int>(owner.blocks.size());
      QCoreApplication::processEvents();
      // Once ClosePort has returned, events still queued must not bring the owner another block.
      QCOMPARE(owner.blocks.size(), delivered);
    }
    flooding = false;
    flood.join();
    QVERIFY(!owner.blocks.isEmpty());
    QVERIFY(owner.reports.isEmpty());
  }
};

// Runs the slots under a QCoreApplication, so there is an event loop but no display is needed. The
// moc file is included because the Q_OBJECT class stands in this source file.
QTEST_GUILESS_MAIN(SerialTest)
#include "serial_test.moc"
