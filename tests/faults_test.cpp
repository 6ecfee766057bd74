#include "ConfigFolder.h"
#include "Panel.h"
#include "Reply.h"
#include "TrafficRecorder.h"
#include "ZELKApp.h"

#include <QFile>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What happens just before the far end hangs up.
enum class Before { Nothing, HandOver, WritesQueued, HalfFrame };

}  // namespace

Q_DECLARE_METATYPE(Before)

class FaultsTest : public QObject {
  Q_OBJECT

 private slots:
  // A hostile zelk.conf costs the start no more than a normal one: read up to a bound,
  // at most five problems named and how many more, only printable text shown.
  void aHostileSettingsFileIsNamedBriefly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray bad;
    for (int i = 0; i < 20000; ++i) bad += "[gamepad]\npan = nothing" + QByteArray::number(i) + "\n";
    QTest::addRow("20,000 bad lines") << bad;
    QByteArray junk(1024 * 1024, '\0');
    for (int i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u) % 251u + 1u);
    QTest::addRow("1 MB of junk") << junk;
  }
  void aHostileSettingsFileIsNamedBriefly() {
    QFETCH(QByteArray, bytes);
    Panel p(false);
    QFile conf(QString::fromStdString(settings::FilePath()));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(bytes);
    conf.close();
    p.LoadSettings();
    p.dlg->SaySettingsProblems();
    QCOMPARE(p.prompter.boxes.size(), 1);
    const QStringList lines = p.prompter.boxes[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines.last().startsWith(QStringLiteral("……另有 ")), qPrintable(lines.last()));
    for (const QString& line : lines) {
      QVERIFY(line.size() < 300);
      for (const QChar c : line) QVERIFY2(c.isPrint(), qPrintable(line));
    }
  }
  void theFarEndHangingUp_data() {
    QTest::addColumn<Before>("before");
    QTest::addRow("while idle") << Before::Nothing;
    QTest::addRow("during a hand-over") << Before::HandOver;
    QTest::addRow("with writes queued") << Before::WritesQueued;
    QTest::addRow("in the middle of a frame") << Before::HalfFrame;
  }
  void theFarEndHangingUp() {
    QFETCH(Before, before);
    Panel p;
    switch (before) {
      case Before::Nothing:
        break;
      case Before::HandOver:
        p.Reply(zelk::DriftValueReply(3));
        QThread::msleep(50);  // the port thread now waits for the window thread
        break;
      case Before::WritesQueued:
        for (int i = 0; i < 20000; ++i) p.Button(IDC_CENTRE)->click();  // nobody reads: the line fills up
        break;
      case Before::HalfFrame:
        p.Reply(zelk::DriftValueReply(3).substr(0, 9));
        QTest::qWait(30);
        break;
    }
    p.pty.CloseMaster();
    QTRY_VERIFY(!p.dlg->PortOpen());
    QCOMPARE(p.prompter.boxes.size(), 1);
    QVERIFY(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM99 ERROR_ACCESS_DENIED，WaitCommEvent()")));
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    QTRY_VERIFY(!TestPort().MonitorRunning());
    const double cpu = CpuSeconds();
    QTest::qWait(1000);
    QVERIFY(CpuSeconds() - cpu < 0.05);  // no busy loop
    QCOMPARE(p.prompter.boxes.size(), 1);
    // The device comes back: the port opens again and frames go through.
    Pty back(99);
    p.Open();
    p.Click(IDC_CENTRE);
    QCOMPARE(back.TakeFrames(1), QStringList{"#QJUG2wPTZ05"});
    p.Reply(zelk::DriftValueReply(0));  // the old line's half reply is gone
    back.Write(QByteArray::fromStdString(zelk::DriftValueReply(77)));
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("77"));
  }

  void aLineHeldByAnotherProcess_data() {
    // With a lock, and the way a terminal program or a modem manager holds a line:
    // opened, no lock, no exclusive mark.
    QTest::addColumn<bool>("locks");
    QTest::addRow("held with a lock") << true;
    QTest::addRow("held without a lock") << false;
  }
  void aLineHeldByAnotherProcess() {
    QFETCH(bool, locks);
    Panel p(false);
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::close(p.pty.Slave());  // only what the holder opens itself
      const int fd = ::open(p.pty.DevicePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
      if (locks) ::flock(fd, LOCK_EX);
      [[maybe_unused]] ssize_t w = ::write(ready[1], "x", 1);
      ::sleep(30);
      ::_exit(0);
    }
    char x;
    QCOMPARE(::read(ready[0], &x, 1), ssize_t(1));
    ::close(ready[0]);
    ::close(ready[1]);
    p.Combo(IDC_PORT_LIST)->setCurrentIndex(p.Combo(IDC_PORT_LIST)->findText(PortListName(99, p.pty.DevicePath())));
    p.Button(IDC_OPEN_PORT)->click();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    QVERIFY(!p.dlg->PortOpen());
    QCOMPARE(p.prompter.boxes.size(), 1);
    QVERIFY(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM99 ERROR_ACCESS_DENIED,Error Code:")));
    p.Button(IDC_OPEN_PORT)->click();  // free again
    QVERIFY(p.dlg->PortOpen());
  }

  void aHangUpBeforeAClickIsNeverLost_data() {
    // The far end hangs up and the operator clicks 1008 before the window has served
    // the hang-up: the box is shown once, and the window ends as the device allows.
    QTest::addColumn<bool>("comesBack");
    QTest::addRow("the device stays away") << false;
    QTest::addRow("the device comes back") << true;
  }
  void aHangUpBeforeAClickIsNeverLost() {
    QFETCH(bool, comesBack);
    Panel p;
    p.pty.CloseMaster();
    QElapsedTimer t;
    t.start();
    while (!TestPort().NewsWaiting() && t.elapsed() < 5000) QThread::msleep(1);  // no events served meanwhile
    QVERIFY(TestPort().NewsWaiting());
    QVERIFY(p.dlg->PortOpen());
    std::unique_ptr<Pty> back;
    if (comesBack) back = std::make_unique<Pty>(99);
    p.Button(IDC_OPEN_PORT)->click();
    QTest::qWait(100);
    auto hangUps = [&] {
      int n = 0;
      for (const auto& b : p.prompter.boxes) n += b.text.contains(QStringLiteral("WaitCommEvent()"));
      return n;
    };
    QCOMPARE(hangUps(), 1);
    QCOMPARE(p.dlg->PortOpen(), comesBack);
    QCOMPARE(bool(TestPort().IsOpened()), comesBack);
    QCOMPARE(p.Text(IDC_OPEN_PORT), comesBack ? QStringLiteral("关闭串口") : QStringLiteral("打开串口"));
    if (!comesBack) {
      QCOMPARE(p.prompter.boxes.size(), 2);
      QCOMPARE(p.prompter.boxes[1].text, QStringLiteral("COM99 ERROR_FILE_NOT_FOUND,Error Code:2"));
    }
  }

  void aCutReplyIsJoinedWhileTheWindowIsBusy() {
    // The two pieces come 1 ms apart; the window serves the second only after a long
    // repaint or a dialog's set-up. What counts for the join is when they came.
    Panel p;
    const std::string reply = zelk::DriftValueReply(321);
    const std::uint64_t before = TestTraffic().Ring().Next();
    p.Reply(reply.substr(0, 10));
    QElapsedTimer served;
    served.start();
    while (TestTraffic().Ring().Next() == before && served.elapsed() < 5000) QCoreApplication::processEvents();
    QCOMPARE(TestTraffic().Ring().Next(), before + 1);  // the first piece has been served
    p.Reply(reply.substr(10));
    QThread::msleep(200);  // busy: nothing is served meanwhile
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("321"));
  }

  void garbageFloodsAreSurvived() {
    Panel p;
    p.Button(IDC_DRIFT_POLLING)->click();
    QByteArray junk;
    for (int i = 0; i < 50000; ++i) junk.append(static_cast<char>((i * 7919) & 0xFF));
    for (int at = 0; at < junk.size(); at += 512) {  // the window must read meanwhile
      p.pty.Write(junk.mid(at, 512));
      QTest::qWait(1);
    }
    QTest::qWait(200);
    p.pty.ReadNow();
    p.Reply(zelk::DriftValueReply(-9));
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("-9"));
    QVERIFY(p.dlg->PortOpen());
    QVERIFY(p.prompter.boxes.isEmpty());
  }
};

QTEST_MAIN(FaultsTest)
#include "faults_test.moc"
