/*
 * Runs the panel against a real gimbal-sim process and checks both ends of the line: what the
 * panel's widgets show and what the simulator printed. A Sim finds its link under XDG_CONFIG_HOME,
 * so the Panel or TempConfig is built before it, and the panel opens the port only once the link
 * is there. Clicks then travel as frames to the simulator, whose replies come back to the labels,
 * while Sim reads the received frames and the gimbal's state out of the process's output. Both
 * sides run at their own pace, so many checks wait with QTRY macros.
 */
#include "Panel.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// gimbal-sim on COM<port> in the panel's config folder, with its output kept.
class Sim {
 public:
  // Returns once the link has appeared, so that a test can open the port straight away. Port 99
  // gives zelk/ports/COM99 in the config folder.
  explicit Sim(const QStringList& args = {}, int port = 99) {
    // Puts standard error into the same stream, so Output() holds both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(GIMBAL_SIM), QStringList{QStringLiteral("--port"), QString::number(port)} + args);
    m_link = QStringLiteral("%1/zelk/ports/COM%2").arg(qEnvironmentVariable("XDG_CONFIG_HOME")).arg(port);
    QTRY_VERIFY(QFileInfo(m_link).isSymLink());  // to a device, or to tcp://…
  }
  // Asks the process to end and gives it 3 s, since later tests use COM99 again. A Sim declared
  // after its Panel is destroyed before it.
  ~Sim() {
    m_process.terminate();
    m_process.waitForFinished(3000);
  }
  // readAll() hands over only what is new, so the text is collected and each call returns
  // everything since the start.
  QString Output() {
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
  }
  // The frames the simulator received, in order.
  QStringList Frames() {
    QStringList frames;
    // Takes the second word of a line if it starts with "#". The closing \s leaves out a frame
    // whose line has been read only in part.
    static const QRegularExpression line(QStringLiteral("^\\S+\\s+(#\\S+)\\s"), QRegularExpression::MultilineOption);
    auto it = line.globalMatch(Output());
    while (it.hasNext()) {
      const QString f = it.next().captured(1);
      // Drops the last two characters of the printed word, so the tests name frames without them.
      frames << f.left(f.size() - 2);
    }
    return frames;
  }
  // Reads a number from the newest status line; "pan +7.5" gives 7.5 for the field "pan". Without
  // a status line it is NaN, which fails any range check.
  double Status(const char* field) {
    const QStringList lines = Output().split('\n').filter(QStringLiteral("status:"));
    if (lines.isEmpty()) return qQNaN();
    const QRegularExpression re(QStringLiteral("%1 ([-+0-9.]+)").arg(QLatin1String(field)));
    return re.match(lines.last()).captured(1).toDouble();
  }
  QString LinkPath() const { return m_link; }
  QProcess m_process;

 private:
  QString m_output;
  QString m_link;
};

}  // namespace

// The simulators are local to their slots, so drift value, direction and position start afresh in
// each test.
class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  // The simulator's command line: help is no error, a port number is a number from
  // 1 to 999, an IPv6 address is taken in brackets.
  void theSimulatorsOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addRow("help") << QStringList{"--help"} << 0;
    QTest::addRow("port not a number") << QStringList{"--port", "abc"} << 2;
    // More than a 32-bit int can hold.
    QTest::addRow("port too large") << QStringList{"--port", "99999999999"} << 2;
    QTest::addRow("port 0") << QStringList{"--port", "0"} << 2;
    QTest::addRow("ipv6 without brackets") << QStringList{"--listen", "::1:0"} << 2;
  }
  void theSimulatorsOptions() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    TempConfig config;
    QProcess sim;
    sim.start(QStringLiteral(GIMBAL_SIM), args);
    // The process must end by itself; one that took a bad port and went on serving would fail here
    // after 5 s.
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), exitCode);
    if (exitCode == 0) QVERIFY(sim.readAllStandardOutput().contains("usage:"));
  }

  void theSimulatorListensOnIpv6() {
    Panel p(false, 0);
    // TCP port 0 lets the system choose a free one; the link's target then carries the real
    // number.
    Sim sim({QStringLiteral("--listen"), QStringLiteral("[::1]:0")}, 41);
    QVERIFY2(QFile::symLinkTarget(sim.LinkPath()).contains(QStringLiteral("[::1]:")), qPrintable(QFile::symLinkTarget(sim.LinkPath())));
    p.OpenPort(41);
    p.Click(IDC_CENTRE);
    QTRY_COMPARE(sim.Frames(), QStringList{"#QJUG2wPTZ05"});
  }

  // A second simulator on the same number is refused and leaves the first one's link.
  void oneSimulatorANumber() {
    TempConfig config;
    Sim first;
    const QString target = QFile::symLinkTarget(first.LinkPath());
    QProcess second;
    second.start(QStringLiteral(GIMBAL_SIM), {QStringLiteral("--port"), QStringLiteral("99")});
    QVERIFY(second.waitForFinished(5000));
    // A number already taken exits with 1, a bad command line with 2.
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("COM99 is served by another simulator"));
    QCOMPARE(QFile::symLinkTarget(first.LinkPath()), target);
  }
  void aDriftHoldRaisesTheValue() {
    Panel p(false, 0);
    Sim sim;
    p.OpenPort(99);
    p.Click(IDC_DRIFT_POLLING);
    p.Press(IDC_DRIFT_PLUS);
    // With ticks at 600, 800, 1000, 1200 and 1400 ms, the hold has time for five repeats. The
    // checks ask for four, which leaves room for a slow machine.
    QTest::qWait(1500);
    p.Release(IDC_DRIFT_PLUS);
    QTRY_VERIFY(p.Text(IDC_DRIFT_VALUE).toInt() >= 5);
    // Lets replies still under way arrive before the frames and the value are compared.
    QTest::qWait(300);
    const QStringList frames = sim.Frames();
    const QString R = QStringLiteral("#qjUG5rDRV00000");
    QCOMPARE(frames.value(0), R);
    QCOMPARE(frames.value(1), QStringLiteral("#qjUG5wDRV00000"));
    QCOMPARE(frames.value(2), R);
    QVERIFY(frames.count(QStringLiteral("#qjUG5wDRV10000")) >= 4);
    // The first step and each repeat add one, so five repeats show 6.
    QCOMPARE(p.Text(IDC_DRIFT_VALUE).toInt(), 1 + frames.count(QStringLiteral("#qjUG5wDRV10000")));
  }

  // The whole path of a gimbal behind a serial device server, without one: the
  // simulator listens on TCP and links COM99 to tcp://127.0.0.1:PORT.
  void theSimulatorOnTheNetwork() {
    Panel p(false, 0);
    Sim sim({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    p.OpenPort(99);
    QVERIFY(p.Combo(IDC_PORT_LIST)->currentText().startsWith(QStringLiteral("COM99 (tcp://127.0.0.1:")));
    p.Press(IDC_RIGHT);
    p.Release(IDC_RIGHT);
    p.Click(IDC_DRIFT_DIR_QUERY);
    QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("    方向：左"));
    // Only the first two frames are compared, as the direction query follows them.
    QTRY_COMPARE(sim.Frames().mid(0, 2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
  }

  void aVersionWrittenIsReadBack() {
    Panel p(false, 0);
    Sim sim;
    p.OpenPort(99);
    // One answer is queued for two clicks on the set button. The text is filled in between them,
    // so the version read back comes from the second click.
    p.prompter.Expect(TypeAndClick(QStringLiteral("1017"), QStringLiteral("quillon"), QStringLiteral("1083")));
    p.Click(IDC_VERSION_SET);
    p.Edit(IDC_PARAM)->setText(QStringLiteral("V9.9.9-sim"));
    p.Click(IDC_VERSION_SET);
    p.Click(IDC_VERSION_QUERY);
    // The reply is shown with its padding: 10 characters and 4 spaces.
    QTRY_COMPARE(p.Text(IDC_REPLY_TEXT), QStringLiteral("V9.9.9-sim    "));
    QCOMPARE(p.Text(IDC_REPLY_KIND), QStringLiteral("版本号"));
    p.Click(IDC_DRIFT_DIR_QUERY);
    QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("    方向：左"));
    p.Click(IDC_DRIFT_DIR_SWITCH);
    p.Click(IDC_DRIFT_DIR_QUERY);
    QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("    方向：右"));
  }

  void aPanHoldMovesTheGimbal() {
    Panel p(false, 0);
    Sim sim;
    p.OpenPort(99);
    p.Combo(IDC_SPEED_LIST)->setEditText(QStringLiteral("40"));
    p.Press(IDC_RIGHT);
    QTest::qWait(500);
    p.Release(IDC_RIGHT);
    // The status is read only after the stop has reached the simulator, or it would describe a pan
    // still under way.
    QTRY_VERIFY(sim.Frames().contains(QStringLiteral("#QJUG2wGSY00")));
    QVERIFY(sim.Output().contains(QStringLiteral("pan at a speed 40")));  // the simulator shows the speeds it gets
    QVERIFY(sim.Output().contains(QStringLiteral("speeds +40/+0")));
    // Half a second at 18.4°/s (the mount's speed 40), less its dead time and ramp, as
    // the stop arrives.
    const double pan = sim.Status("pan");
    // Half a second at full speed is 9.2°. The upper limit allows a release about 0.15 s late, the
    // lower one the ramp.
    QVERIFY2(pan > 4 && pan < 12, qPrintable(QString::number(pan)));
    p.Click(IDC_CENTRE);  // a status line after some time shows the pan has stopped
    QTest::qWait(300);
    p.Press(IDC_DOWN);
    p.Release(IDC_DOWN);
    QTRY_VERIFY(sim.Frames().count(QStringLiteral("#QJUG2wPTZ00")) == 1);
    // QCOMPARE on doubles is relative, so against 0.0 only an exact zero passes.
    QCOMPARE(sim.Status("pan"), 0.0);
  }

  void repliesInPieces() {
    Panel p(false, 0);
    Sim sim({QStringLiteral("--split"), QStringLiteral("3:15"), QStringLiteral("--drift"), QStringLiteral("-42")});
    p.OpenPort(99);
    p.Click(IDC_DRIFT_POLLING);
    // The first read comes from the poll, about a second after the click.
    QTRY_COMPARE_WITH_TIMEOUT(p.Text(IDC_DRIFT_VALUE), QStringLiteral("-42"), 3000);
  }

  void aCutReplyLosesOnlyItself() {
    Panel p(false, 0);
    Sim sim({QStringLiteral("--truncate"), QStringLiteral("10"), QStringLiteral("--drift"), QStringLiteral("7")});
    p.OpenPort(99);
    p.Click(IDC_VERSION_QUERY);  // its reply is cut after the prefix
    QTRY_COMPARE(sim.Frames().size(), 1);
    // Lets the cut reply arrive before the drift read is sent, so that its remains are already
    // there when the whole reply comes.
    QTest::qWait(300);
    p.Press(IDC_DRIFT_PLUS);  // the read's whole reply must be taken, and the step go out
    // The simulator starts at 7 and the one step makes it 8.
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("8"));
    p.Release(IDC_DRIFT_PLUS);
    QCOMPARE(p.Text(IDC_REPLY_TEXT), QString());
    QCOMPARE(sim.Frames().count(QStringLiteral("#qjUG5wDRV00000")), 1);
  }

  void theSimulatorOutlivesThePanelsCloseAndReopen() {
    Panel p(false, 0);
    Sim sim({QStringLiteral("--drift"), QStringLiteral("5")});
    for (int round = 0; round < 3; ++round) {
      p.OpenPort(99);
      p.Click(IDC_DRIFT_DIR_QUERY);
      QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("    方向：左"));
      // Emptied so that the next round cannot pass on the text of this one.
      p.Label(IDC_DRIFT_DIR)->clear();
      p.Click(IDC_OPEN_PORT);
      QVERIFY(!p.dlg->PortOpen());
    }
    // Closing the panel's port three times must not have ended the process.
    QCOMPARE(sim.m_process.state(), QProcess::Running);
  }

  void theSimulatorHangingUp() {
    Panel p(false, 0);
    Sim sim({QStringLiteral("--hang-up-after"), QStringLiteral("0.5")});
    p.OpenPort(99);
    QTRY_VERIFY(!p.dlg->PortOpen());
    // The loss is reported in a single box, and the button offers to open the port again.
    QCOMPARE(p.prompter.boxes.size(), 1);
    QVERIFY(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM99 ERROR_ACCESS_DENIED，WaitCommEvent()")));
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    QTRY_VERIFY(!QFileInfo::exists(sim.LinkPath()));
  }
};

QTEST_MAIN(EndToEndTest)
#include "endtoend_test.moc"
