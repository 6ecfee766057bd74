#include "Lines.h"
#include "ConfigFolder.h"
#include "Panel.h"
#include "Ser2net.h"
#include "Reply.h"
#include "SettingsFile.h"
#include "TrafficRecorder.h"
#include "ZELKApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kNotFound = QStringLiteral("COM40 ERROR_FILE_NOT_FOUND,Error Code:%1");

}  // namespace

class NetworkTest : public QObject {
  Q_OBJECT

 private slots:
  void framesAndRepliesCrossTheServer_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::addRow("raw") << false;
    QTest::addRow("rfc2217") << true;
  }
  void framesAndRepliesCrossTheServer() {
    QFETCH(bool, rfc2217);
    Panel p(false, 0);
    Ser2net server(p.pty.DevicePath(), rfc2217);
    LinkUrl(40, server.Url(rfc2217));
    p.Button(IDC_REFRESH_PORTS)->click();
    QVERIFY(p.Combo(IDC_PORT_LIST)->findText(QStringLiteral("COM40 (%1)").arg(server.Url(rfc2217))) >= 0);
    p.OpenPort(40);
    p.Press(IDC_RIGHT);
    p.Release(IDC_RIGHT);
    // The exact bytes at the line (the reader checks every checksum and stray byte).
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
    QVERIFY(p.pty.TakeAll().isEmpty());
    p.Reply(zelk::DriftValueReply(321));
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("321"));
    // Bytes that Telnet must escape come through as they were sent.
    p.Reply(std::string("\xFF\xFE\xFF", 3));
    QTRY_VERIFY(TestTraffic().Ring().At(TestTraffic().Ring().Next() - 1)->bytes == std::string("\xFF\xFE\xFF", 3));
  }

  void theRateChosenReachesTheLine() {
    Panel p(false, 0);
    Ser2net server(p.pty.DevicePath(), true);
    LinkUrl(40, server.Url(true));
    p.Combo(IDC_BAUD_LIST)->setCurrentText(QStringLiteral("9600"));
    p.OpenPort(40);
    QTRY_COMPARE(LineSpeed(p.pty.Slave()), speed_t(B9600));
    p.Click(IDC_CENTRE);
    QCOMPARE(p.pty.TakeFrames(1).size(), 1);
    p.Combo(IDC_BAUD_LIST)->setCurrentIndex(p.Combo(IDC_BAUD_LIST)->findText(QStringLiteral("57600")));
    p.Combo(IDC_BAUD_LIST)->activated(p.Combo(IDC_BAUD_LIST)->currentIndex());  // the operator's choice: reopen
    QTRY_COMPARE(LineSpeed(p.pty.Slave()), speed_t(B57600));
    QVERIFY(p.dlg->PortOpen());
  }

  // The stop written after the hang-up is taken by the socket at best, never forwarded:
  // the operator is told the gimbal may still move, once, however the server went.
  void theServerGoingAwayMidHoldIsAHangUp() {
    Panel p(false, 0);
    p.prompter.keepBoxesOpen = true;
    Ser2net server(p.pty.DevicePath(), false);
    LinkUrl(40, server.Url(false));
    p.OpenPort(40);
    p.Press(IDC_UP);  // at once: a server that goes is a hang-up, however soon
    QCOMPARE(p.pty.TakeFrames(1).size(), 1);
    server.Kill();
    QTRY_COMPARE(p.prompter.boxes.size(), 2);
    QCOMPARE(p.prompter.boxes[0].caption, QStringLiteral("COM WaitCommEvent Error"));
    QVERIFY2(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM40 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:")),
             qPrintable(p.prompter.boxes[0].text));
    QVERIFY2(p.prompter.boxes[1].text.contains(QStringLiteral("可能仍在运动")), qPrintable(p.prompter.boxes[1].text));
    p.prompter.CloseOpenBoxes();
    QTRY_COMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    QVERIFY(!TestPort().IsOpened());
    p.Release(IDC_UP);  // nothing more: each box came once
    QTest::qWait(200);
    QCOMPARE(p.prompter.boxes.size(), 2);
  }

  // A server that stops answering mid-hold (its stop frame would sit in its queue) is
  // noticed within two seconds: the window is told once and shows the line closed.
  void aFrozenServerMidHoldIsNoticed() {
    Panel p(false, 0);
    p.prompter.keepBoxesOpen = true;
    Ser2net server(p.pty.DevicePath(), true);
    LinkUrl(40, server.Url(true));
    p.OpenPort(40);
    p.Press(IDC_LEFT);
    QCOMPARE(p.pty.TakeFrames(1).size(), 1);
    server.Freeze(true);
    QElapsedTimer t;
    t.start();
    // Late or never: said apart, for a run that fails.
    if (!QTest::qWaitFor([&] { return !p.prompter.boxes.isEmpty(); }, 5000)) {
      const bool late = QTest::qWaitFor([&] { return !p.prompter.boxes.isEmpty(); }, 10000);
      QFAIL(qPrintable(late ? QStringLiteral("noticed late, at %1 ms").arg(t.elapsed()) : QStringLiteral("not noticed in 15 s")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(p.prompter.boxes.size(), 1, 5000);
    const qint64 noticed = t.elapsed();
    QVERIFY2(noticed < 2500, qPrintable(QString::number(noticed)));
    QVERIFY2(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM40 the server does not answer")),
             qPrintable(p.prompter.boxes[0].text));
    p.prompter.CloseOpenBoxes();
    QTRY_COMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    p.Release(IDC_LEFT);
    QTest::qWait(200);
    QCOMPARE(p.prompter.boxes.size(), 1);
    // The stop was written before the line was let go, and the link ended in order: the
    // server forwards it when it wakes.
    server.Freeze(false);
    QCOMPARE(p.pty.TakeFrames(1, 3000), QStringList{"#QJUG2wGSY00"});  // a server just woken on a loaded machine
    QVERIFY(p.pty.TakeAll(300).isEmpty());
  }

  // A frozen server holds the stop as its kernel took it: once awake it forwards it,
  // whether the hold ended or the operator closed the port meanwhile.
  void aFrozenServerForwardsTheStopWhenItWakes_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<bool>("close");
    QTest::addRow("raw, released") << false << false;
    QTest::addRow("raw, port closed") << false << true;
    QTest::addRow("rfc2217, port closed") << true << true;
  }
  void aFrozenServerForwardsTheStopWhenItWakes() {
    QFETCH(bool, rfc2217);
    QFETCH(bool, close);
    Panel p(false, 0);
    Ser2net server(p.pty.DevicePath(), rfc2217);
    LinkUrl(40, server.Url(rfc2217));
    p.OpenPort(40);
    p.Press(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    server.Freeze(true);
    if (close) p.Button(IDC_OPEN_PORT)->click();
    else p.Release(IDC_RIGHT);
    QTest::qWait(300);
    server.Freeze(false);
    QCOMPARE(p.pty.TakeFrames(1, 3000), QStringList{"#QJUG2wGSY00"});  // a server just woken on a loaded machine
    if (close) p.Release(IDC_RIGHT);
    QVERIFY(p.pty.TakeAll(300).isEmpty());
  }

  // The port closed mid-hold over a live server: its stop written, then the connection
  // ended. ser2net dropped now and then (3 in 100) what it read together with the end,
  // so the end waits for its answer to a question sent after the stop.
  void aPortClosedMidHoldOverAServerGetsItsStopThereEveryTime() {
    Panel p(false, 0);
    Ser2net server(p.pty.DevicePath(), true);
    LinkUrl(40, server.Url(true));
    for (int i = 0; i < 60; ++i) {
      QVERIFY2(p.TryOpenPort(40), qPrintable(QString::number(i)));
      p.Press(IDC_RIGHT);
      QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
      p.Button(IDC_OPEN_PORT)->click();
      const QStringList stop = p.pty.TakeFrames(1, 2000);
      QVERIFY2(stop == QStringList{"#QJUG2wGSY00"}, qPrintable(QStringLiteral("close %1: %2").arg(i).arg(stop.join(QLatin1Char(' ')))));
      p.Release(IDC_RIGHT);
      QVERIFY(p.prompter.boxes.isEmpty());
      QTest::qWait(100);  // the server lets the connection go before it takes the next
    }
  }

  // Closed mid-hold and opened again at once, to the same port or to the server's other
  // port for the same device: our own connection, still ending, is taken back or waited
  // for (ser2net would say "in use"); its stop went first, the new line works.
  void aReopenRightAfterACloseWorks_data() {
    QTest::addColumn<bool>("fromRfc2217");
    QTest::addColumn<bool>("toRfc2217");
    QTest::addRow("raw, again") << false << false;
    QTest::addRow("raw, then rfc2217") << false << true;
    QTest::addRow("rfc2217, again") << true << true;
    QTest::addRow("rfc2217, then raw") << true << false;
  }
  void aReopenRightAfterACloseWorks() {
    QFETCH(bool, fromRfc2217);
    QFETCH(bool, toRfc2217);
    Panel p(false, 0);
    Ser2net server(p.pty.DevicePath(), fromRfc2217, {}, {}, true);
    LinkUrl(40, server.Url(fromRfc2217));
    LinkUrl(41, server.Url(toRfc2217));
    for (int i = 0; i < 6; ++i) {
      const int from = i % 2 ? 41 : 40, to = i % 2 ? 40 : 41;
      QVERIFY2(p.TryOpenPort(from), qPrintable(QString::number(i)));
      p.Press(IDC_RIGHT);
      QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
      p.Button(IDC_OPEN_PORT)->click();
      p.Release(IDC_RIGHT);
      // Asked for at once, before the stop is seen at the far end: the old connection
      // is still ending (a second after the server has it all) when the new one is wanted.
      QVERIFY2(p.TryOpenPort(to), qPrintable(QStringLiteral("reopen %1: %2").arg(i).arg(p.prompter.boxes.value(0).text)));
      p.Press(IDC_LEFT);
      p.Release(IDC_LEFT);
      // The close's stop first, then the new line's frames, in the order written.
      QCOMPARE(p.pty.TakeFrames(3), (QStringList{"#QJUG2wGSY00", "#QJUG2wGSYCE", "#QJUG2wGSY00"}));
      QTest::qWait(300);  // a refusal would come now
      QVERIFY2(p.prompter.boxes.isEmpty(), qPrintable(p.prompter.boxes.value(0).text));
      QVERIFY(p.dlg->PortOpen());
      p.Button(IDC_OPEN_PORT)->click();
    }
  }

  // A device that goes away mid-hold takes the stop with it: the operator is told that
  // the gimbal may still be moving, in the window's language.
  void aLineLostWithItsStopSaysTheGimbalMayMove() {
    Panel p;
    p.prompter.keepBoxesOpen = true;
    p.Press(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    p.pty.CloseMaster();
    QTRY_COMPARE_WITH_TIMEOUT(p.prompter.boxes.size(), 2, 5000);
    QVERIFY2(p.prompter.boxes[1].text.contains(QStringLiteral("可能仍在运动")), qPrintable(p.prompter.boxes[1].text));
    QTRY_COMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
  }

  void aServerThatRefusesIsNotFoundAtOnce() {
    Panel p(false, 0);
    LinkUrl(40, QStringLiteral("tcp://127.0.0.1:%1").arg(FreePort()));
    QElapsedTimer t;
    t.start();
    p.Button(IDC_REFRESH_PORTS)->click();
    p.Combo(IDC_PORT_LIST)->setCurrentIndex(p.Combo(IDC_PORT_LIST)->findText(QStringLiteral("COM40 ("), Qt::MatchStartsWith));
    p.Button(IDC_OPEN_PORT)->click();
    QVERIFY(t.elapsed() < 1000);
    QCOMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.prompter.boxes[0].caption, QStringLiteral("COM InitPort Error"));
    QCOMPARE(p.prompter.boxes[0].text, kNotFound.arg(ECONNREFUSED));
    QVERIFY(!p.dlg->PortOpen());
  }

  // A signal during a connection attempt ends the panel at once, not when the
  // attempt's limit (here 60 s) is reached.
  void aSignalEndsAConnectionAttemptAtOnce() {
    TempConfig config;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int port = FreePort();
    const sockaddr_in a = Loopback(port);
    QCOMPARE(::bind(server, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    QCOMPARE(::listen(server, 0), 0);
    // The backlog, full: a connect waits (non-blocking fillers, so this test does not).
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
      fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ::connect(fillers.back(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    WriteSettings("[network]\nconnect-timeout = 60\n");
    LinkUrl(40, QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    QProcess zelk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zelk.setProcessEnvironment(env);
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--port"), QStringLiteral("COM40")});
    QVERIFY(zelk.waitForStarted());
    QTest::qWait(1500);  // the attempt is under way
    QCOMPARE(zelk.state(), QProcess::Running);
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(zelk.processId()), SIGTERM);
    QVERIFY(zelk.waitForFinished(10000));
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(zelk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zelk.exitCode(), 0);
    for (int fd : fillers) ::close(fd);
    ::close(server);
  }

  void aNameThatDoesNotResolveIsNotFound() {
    Panel p(false, 0);
    LinkUrl(40, QStringLiteral("rfc2217://no-such-host.invalid:2001"));
    p.Button(IDC_REFRESH_PORTS)->click();
    p.Combo(IDC_PORT_LIST)->setCurrentIndex(p.Combo(IDC_PORT_LIST)->findText(QStringLiteral("COM40 ("), Qt::MatchStartsWith));
    p.Button(IDC_OPEN_PORT)->click();
    QCOMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.prompter.boxes[0].text, kNotFound.arg(ENOENT));
  }

  // A server that never answers: its queue is full, so the handshake never completes.
  // The attempt ends at its limit (3 s, or the [network] setting), and the window keeps
  // painting meanwhile.
  void aSilentServerTimesOutWithoutFreezingTheWindow_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("limitMs");
    QTest::addRow("default") << QByteArray() << 3000;
    QTest::addRow("connect-timeout = 1.5") << QByteArray("[network]\nconnect-timeout = 1.5\n") << 1500;
  }
  void aSilentServerTimesOutWithoutFreezingTheWindow() {
    QFETCH(QByteArray, settings);
    QFETCH(int, limitMs);
    int port = 0;
    const int server = BoundSocket(port);
    ::listen(server, 0);
    const sockaddr_in a = Loopback(port);
    // The backlog, full: non-blocking, as a connect beyond it would wait for minutes.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
      fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ::connect(fillers.back(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    QTest::qWait(100);

    Panel p(false, 0);
    WriteSettings(settings);
    p.LoadSettings();
    LinkUrl(40, QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    p.Button(IDC_REFRESH_PORTS)->click();
    p.Combo(IDC_PORT_LIST)->setCurrentIndex(p.Combo(IDC_PORT_LIST)->findText(QStringLiteral("COM40 ("), Qt::MatchStartsWith));
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(100);
    QElapsedTimer t;
    t.start();
    p.Button(IDC_OPEN_PORT)->click();
    const qint64 took = t.elapsed();
    QVERIFY2(took >= limitMs - 100 && took < limitMs + 1500, qPrintable(QString::number(took)));
    QVERIFY2(ticks >= limitMs / 150, qPrintable(QString::number(ticks)));  // served while waiting
    QCOMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.prompter.boxes[0].text, kNotFound.arg(ETIMEDOUT));
    for (int fd : fillers) ::close(fd);
    ::close(server);
  }

  void aBadNetworkSettingIsNamedAndTheDefaultKept() {
    Panel p(false, 0);
    WriteSettings("[network]\nconnect-timeout = 0\nretries = 2\n");
    p.LoadSettings();
    p.dlg->SaySettingsProblems();
    QCOMPARE(p.prompter.boxes.size(), 1);
    const QString path = QString::fromStdString(settings::FilePath());
    QCOMPARE(p.prompter.boxes[0].text,
             path + QStringLiteral(" 第 2 行：连接时限应为 0.5 到 60 秒，而不是“0”，该行未被采用。\n") + path +
                 QStringLiteral(" 第 3 行：未知的设置“retries”，该行未被采用。"));
  }

  void aLineInUseIsRefusedAsAccessDenied() {
    Panel p(false, 0);
    Ser2net server(p.pty.DevicePath(), false);
    LinkUrl(40, server.Url(false));
    const int other = ConnectTo(server.port);  // another client has the line
    QVERIFY(other >= 0);
    QTest::qWait(200);
    p.OpenPort(40);
    QTRY_COMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.prompter.boxes[0].caption, QStringLiteral("COM InitPort Error"));
    QCOMPARE(p.prompter.boxes[0].text, QStringLiteral("COM40 ERROR_ACCESS_DENIED,Error Code:%1").arg(EBUSY));
    QTRY_VERIFY(!p.dlg->PortOpen());
    ::close(other);
  }
};

QTEST_MAIN(NetworkTest)
#include "network_test.moc"
