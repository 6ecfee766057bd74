#include "CommandLine.h"
#include "DriftPlot.h"
#include "Frame.h"
#include "LogFile.h"
#include "Panel.h"
#include "Reply.h"
#include "TrafficModel.h"
#include "TrafficRecorder.h"
#include "TrafficWindow.h"
#include "ZELKApp.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <QElapsedTimer>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The rows the window shows, one string a row: direction|bytes|meaning|checksum.
QStringList Rows(TrafficWindow& w) {
  // Without this the table might lack entries recorded since its last refresh.
  w.Refresh();
  // The view's own model, after the filter: rows that are filtered out are not counted.
  QAbstractItemModel* m = w.Table()->model();
  QStringList rows;
  for (int r = 0; r < m->rowCount(); ++r) {
    QStringList cells;
    // The columns run in order from Direction to Checksum. Time is left out, as it differs from
    // run to run.
    for (int c = TrafficModel::Direction; c <= TrafficModel::Checksum; ++c) cells << m->index(r, c).data().toString();
    rows << cells.join(QLatin1Char('|'));
  }
  return rows;
}

// For frames written without their checksum, as TakeFrames() gives them: #QJUG2wPTZ05 is listed as
// #QJUG2wPTZ0566, the last two characters being the checksum.
QString Wire(const char* text) { return QString::fromStdString(zelk::WithChecksum(text)); }

// The real program runs offscreen.
void Offscreen(QProcess& zelk) {
  // Starts from this process's environment, so the child keeps everything else. It has to be set
  // before start().
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  zelk.setProcessEnvironment(env);
}

// SIGTERM ends it as Esc does: exit code 0.
void EndsNormallyOnSigterm(QProcess& zelk) {
  ::kill(static_cast<pid_t>(zelk.processId()), SIGTERM);
  // A failing check here leaves only this helper and not the test that called it, so the tests
  // call it as their last step.
  QVERIFY(zelk.waitForFinished(5000));
  // A process that dies of the signal itself counts as CrashExit; NormalExit shows that the
  // program caught it and left in its own way.
  QCOMPARE(zelk.exitStatus(), QProcess::NormalExit);
  QCOMPARE(zelk.exitCode(), 0);
}

}  // namespace

class TrafficTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function, and again before each row of one with data.
  void init() { TestTraffic().Clear(); }

  void aClickAndRepliesAreListedWithMeaningAndChecksum() {
    Panel p;
    TrafficWindow* w = p.dlg->OpenTraffic();
    QVERIFY(w->isVisible());
    p.Click(IDC_CENTRE);
    // Waits until the frame is on the line, so that its row stands before those of the replies.
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wPTZ05"});
    p.Reply(zelk::DriftValueReply(400));
    // Each reply is awaited before the next is sent: two that arrive in one read could end up in
    // one row.
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("400"));
    std::string bad = zelk::DriftValueReply(-3);
    // Changes the last checksum character whatever it was: a 0 becomes 1, anything else becomes 0.
    bad.back() = bad.back() == '0' ? '1' : '0';
    p.Reply(bad);
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("-3"));  // shown: the panel never checked replies
    // Bytes that are not printable are listed as \x01 and \xFF. In the literal the escape \x01
    // ends before the h, which is no hex digit.
    p.Reply("\x01hello\xff");
    QTRY_COMPARE(Rows(*w).size(), 4);
    // One row sent and three received. The third verdict is 错误 though the value was taken, and the
    // last is 无 because there is no reply whose checksum could be judged.
    QCOMPARE(Rows(*w), (QStringList{
                           QStringLiteral("发送|#QJUG2wPTZ0566|centre the gimbal|正确"),
                           QStringLiteral("接收|%1|drift value 400|正确").arg(QString::fromStdString(zelk::DriftValueReply(400))),
                           QStringLiteral("接收|%1|drift value -3|错误").arg(QString::fromStdString(bad)),
                           QStringLiteral("接收|\\x01hello\\xFF|no reply of any kind|无"),
                       }));
    // Times count from the open, in ms with three decimals, and never go back.
    const QAbstractItemModel* m = w->Table()->model();
    // Below any time, so the first row passes.
    double before = -1;
    for (int r = 0; r < m->rowCount(); ++r) {
      const QString t = m->index(r, TrafficModel::Time).data().toString();
      QVERIFY2(t.contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$"))), qPrintable(t));
      QVERIFY(t.toDouble() >= before);
      before = t.toDouble();
    }
    // Less than a minute since the open: a time of day or a time since boot would nearly always be
    // larger.
    QVERIFY(before < 60000);
  }

  void framesWrittenWhileClosedAreNotListed() {
    // false leaves the port closed: the click has no line to write to, and what was not sent must
    // not be listed.
    Panel p(false);
    p.Click(IDC_CENTRE);
    TrafficWindow* w = p.dlg->OpenTraffic();
    QVERIFY(Rows(*w).isEmpty());
  }

  void aCutReplyShowsAsItsPieces() {
    Panel p;
    TrafficWindow* w = p.dlg->OpenTraffic();
    const std::string reply = zelk::DriftValueReply(1234);
    // Seven characters now and the rest after a pause, so the panel reads the reply in two pieces.
    p.Reply(reply.substr(0, 7));
    QTest::qWait(10);  // well within the quiet gap that ends a reply
    p.Reply(reply.substr(7));
    // The value shows only if the two pieces were joined before being read as a reply.
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("1234"));
    // The list keeps the pieces as they came. The first has no verdict; the second carries the
    // meaning and the checksum of the whole.
    QCOMPARE(Rows(*w), (QStringList{
                           QStringLiteral("接收|%1|beginning of a reply, kept for the next piece|无").arg(QString::fromStdString(reply.substr(0, 7))),
                           QStringLiteral("接收|%1|drift value 1234 (joined to the piece before)|正确").arg(QString::fromStdString(reply.substr(7))),
                       }));
  }

  void theFilterPauseAndClear() {
    Panel p;
    TrafficWindow* w = p.dlg->OpenTraffic();
    p.Click(IDC_PHOTO);
    p.Reply(zelk::DirectionReply('1'));
    QTRY_COMPARE(Rows(*w).size(), 2);
    // The filter changes what is shown and not what is recorded: both rows are there again under
    // All.
    w->SetFilter(TrafficWindow::Filter::Out);
    QCOMPARE(Rows(*w), QStringList{QStringLiteral("发送|%1|take a photo|正确").arg(Wire("#QJUD2wCAP01"))});
    w->SetFilter(TrafficWindow::Filter::In);
    QCOMPARE(Rows(*w), QStringList{QStringLiteral("接收|%1|drift direction left|正确").arg(QString::fromStdString(zelk::DirectionReply('1')))});
    w->SetFilter(TrafficWindow::Filter::All);
    w->SetPaused(true);
    p.Click(IDC_RECORD);
    // The photo's frame was never taken from the line, so the two here are the photo's and the
    // recording's. The recording adds one entry, which is why the table goes from 2 rows to 3.
    QCOMPARE(p.pty.TakeFrames(2).size(), 2);
    // Rows() refreshes as usual, so the pause has to hold against Refresh() as well.
    QCOMPARE(Rows(*w).size(), 2);  // the table stands still
    w->SetPaused(false);
    QCOMPARE(Rows(*w).size(), 3);  // and catches up
    // Found by its place among the window's push buttons; a button put before it would move the
    // index.
    w->findChildren<QPushButton*>().at(1)->click();  // 清除
    QCOMPARE(Rows(*w).size(), 0);
    // Clearing empties the list but does not stop it: the next frame is listed again.
    p.Click(IDC_PIP);
    QTRY_COMPARE(Rows(*w).size(), 1);
  }

  void csvOfAFewEntriesIsExact() {
    Panel p;
    TrafficWindow* w = p.dlg->OpenTraffic();
    p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("400"));
    p.Button(IDC_SET_THRESHOLD)->click();
    p.Reply(zelk::MaintenanceReply(zelk::ReplyKind::ParamOne, "x,y"));
    QTRY_COMPARE(Rows(*w).size(), 2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    QString error;
    QVERIFY(w->SaveCsv(path, &error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    // Two entries and the header end in CR LF, three in all, so the split gives a fourth part that
    // is empty.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.takeLast(), QString());
    // The times vary; everything behind them is exact.
    for (QString& l : lines) l = l.mid(l.indexOf(QLatin1Char(',')) + 1);
    const QString reply = QString::fromStdString(zelk::MaintenanceReply(zelk::ReplyKind::ParamOne, "x,y"));
    // The threshold goes out in hex: 400 is 0190, followed by the checksum 2C. The reply holds a
    // comma and is therefore put in quotes. The quotes within the meaning are doubled, so that
    // field ends in three: two for the inner one and one that closes the field.
    QCOMPARE(lines, (QStringList{
                        QStringLiteral("direction,bytes,meaning,checksum"),
                        QStringLiteral("out,#qjUG5rDRV501902C,set the drift threshold 400,good"),
                        QStringLiteral("in,\"%1\",\"parameter one \"\"x,y           \"\"\",good").arg(reply),
                    }));
    // A folder that does not exist must give false and a reason, not a silent loss.
    QVERIFY(!w->SaveCsv(dir.filePath(QStringLiteral("no/such/folder/t.csv")), &error));
    QVERIFY(!error.isEmpty());
  }

  void theTableKeepsTheLast100000() {
    Panel p;
    TrafficWindow* w = p.dlg->OpenTraffic();
    const char frame[] = "#QJUG2wPTZ0566";
    // Given straight to the recorder, ten more than it keeps. 14 is the length of the frame
    // without the null that ends the literal.
    for (int i = 0; i < 100010; ++i) TestTraffic().RecordOut(frame, 14);
    w->Refresh();
    QAbstractItemModel* m = w->Table()->model();
    QCOMPARE(m->rowCount(), 100000);
    // Row 0 is the oldest entry still in the ring, so the table has dropped the same ten.
    QCOMPARE(w->Model()->SeqOf(0), TestTraffic().Ring().First());
    QCOMPARE(TestTraffic().Ring().Next() - TestTraffic().Ring().First(), std::uint64_t(100000));
    // Now with a full table: five come and five go. The row count cannot show that, so the number
    // of row 0 is compared again.
    for (int i = 0; i < 5; ++i) TestTraffic().RecordOut(frame, 14);
    w->Refresh();
    QCOMPARE(m->rowCount(), 100000);
    QCOMPARE(w->Model()->SeqOf(0), TestTraffic().Ring().First());
  }

  void theWindowFollowsTheLanguage() {
    Panel p(false);
    TrafficWindow* w = p.dlg->OpenTraffic();
    QCOMPARE(w->windowTitle(), QStringLiteral("通信记录"));
    QCOMPARE(w->Tabs()->tabText(1), QStringLiteral("漂移曲线"));
    // The window is already open and has to change its texts in place; the second click changes
    // them back.
    p.Click(IDC_LANGUAGE);
    QCOMPARE(w->windowTitle(), QStringLiteral("Traffic"));
    QCOMPARE(w->Tabs()->tabText(0), QStringLiteral("Frames"));
    QCOMPARE(w->Tabs()->tabText(1), QStringLiteral("Drift plot"));
    QCOMPARE(w->Table()->model()->headerData(TrafficModel::Meaning, Qt::Horizontal).toString(), QStringLiteral("Meaning"));
    p.Click(IDC_LANGUAGE);
    QCOMPARE(w->Table()->model()->headerData(TrafficModel::Meaning, Qt::Horizontal).toString(), QStringLiteral("含义"));
    // Opened again, it is the same window.
    QCOMPARE(p.dlg->OpenTraffic(), w);
  }

  void theContextMenuOpensIt() {
    Panel p(false);
    // The timer fires only inside an event loop, and the one that runs during sendEvent() is the
    // menu's own. Set after the event it would come too late, as the menu would be waiting for a
    // choice.
    QTimer::singleShot(0, [] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      // Chosen by its place in the menu, the second entry; a new entry above it would shift this.
      menu->actions().at(1)->trigger();
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(420, 330), p.dlg->mapToGlobal(QPoint(420, 330)));
    QApplication::sendEvent(p.dlg.get(), &event);
    auto* w = p.dlg->findChild<TrafficWindow*>();
    QVERIFY(w && w->isVisible());
    // A child of the dialog and still a window of its own; not being modal, it leaves the panel
    // usable beside it.
    QVERIFY(w->isWindow());
    QVERIFY(!w->isModal());
  }

  void theDriftPlotTakesEveryDriftValue() {
    Panel p;
    TrafficWindow* w = p.dlg->OpenTraffic();
    // The new samples are counted from here, whatever the recorder held before.
    const std::size_t before = TestTraffic().DriftSamples().size();
    for (const int v : {5, -7, 300}) {
      p.Reply(zelk::DriftValueReply(static_cast<std::int16_t>(v)));
      QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QString::number(v));
    }
    p.Reply(zelk::DirectionReply('0'));  // not a drift value
    // Waits until the direction has been handled. Otherwise the count below could be right merely
    // because the reply was still on its way.
    QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("    方向：右"));
    const auto& samples = TestTraffic().DriftSamples();
    QCOMPARE(samples.size(), before + 3);
    QCOMPARE(samples.back().value, std::int16_t(300));
    QCOMPARE(samples[samples.size() - 2].value, std::int16_t(-7));
    // Set in the panel and not in the plot: the plot has to learn it from what was sent, and shows
    // 250 below.
    p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("250"));
    p.Button(IDC_SET_THRESHOLD)->click();
    w->Tabs()->setCurrentIndex(1);
    w->Refresh();
    auto* plot = qobject_cast<DriftPlot*>(w->Tabs()->currentWidget());
    QVERIFY(plot);
    const QList<QPointF> points = plot->Points();
    QVERIFY(points.size() >= 1);  // values come close together: they may share a column
    QCOMPARE(points.last().y(), 300.0);
    QVERIFY(points.last().x() > -2 && points.last().x() <= 0);  // just now
    double lowest = 1e9;
    // Starts above any 16-bit value. The minimum must still be -7 when several samples share a
    // column, so merging may not lose the lowest.
    for (const QPointF& pt : points) lowest = std::min(lowest, pt.y());
    QCOMPARE(lowest, -7.0);
    QCOMPARE(plot->ThresholdShown(), 250.0);
    // Painting into a pixmap runs the drawing code, which the checks on the points do not touch.
    QVERIFY(!plot->grab().isNull());
  }

  // The chart comes from a library of its own: when it cannot be loaded the plot says
  // why, in the window's language, and the rest of the window works.
  void thePlotsLibraryIsLoadedOrItsAbsenceNamed() {
    QString error;
    // The paths are the places to look in. The caller owns the view it gets; null means failure,
    // with the reasons in error.
    std::unique_ptr<PlotView> view(LoadPlotView(&error, {QStringLiteral(ZELK_PLOT_LIBRARY)}));
    QVERIFY2(view, qPrintable(error));
    PlotFrame frame;
    // A threshold of 8 lies between the two values, and both points have to come back unchanged.
    frame.values = {{-3, 7}, {-1, 9}};
    frame.threshold = 8;
    view->Show(frame);
    QCOMPARE(view->Points(), frame.values);
    QCOMPARE(view->ThresholdShown(), 8.0);

    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("libzelk_drift_plot.so"));
    QFile notALibrary(dir.filePath(QStringLiteral("junk.so")));
    QVERIFY(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not an ELF file");
    notALibrary.close();
    // Three places that fail in different ways: a file that is not there, a file that is no
    // library, and a bare name that is left to the loader's own search.
    QVERIFY(!LoadPlotView(&error, {missing, notALibrary.fileName(), QStringLiteral("libzelk_drift_plot.so")}));
    // Two semicolons separate three reasons, so each place tried has its own.
    QVERIFY2(error.contains(missing) && error.contains(QStringLiteral("junk.so")) && error.count(QLatin1Char(';')) == 2, qPrintable(error));
  }

  void theLogFileGetsEveryEntryAndRotates() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zelk.log"));
    {
      std::string error;
      // Opened before the panel exists, so that nothing the panel records can miss the log.
      QVERIFY(TestTraffic().OpenLog(path.toStdString(), &error));
      Panel p;
      p.Click(IDC_CENTRE);
      p.Reply(zelk::DriftValueReply(9));
      QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("9"));
      TestTraffic().Log()->Flush();
      QFile f(path);  // written through per line: readable while the panel runs
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QStringList lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      QCOMPARE(lines.size(), 2);
      // The time of day to the millisecond, then the milliseconds since the open, then the same
      // columns as in the CSV.
      QVERIFY2(lines[0].contains(QRegularExpression(QStringLiteral(
                   "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3},\\d+\\.\\d{3},out,#QJUG2wPTZ0566,centre the gimbal,good$"))),
               qPrintable(lines[0]));
      QVERIFY2(lines[1].endsWith(QStringLiteral(",in,%1,drift value 9,good").arg(QString::fromStdString(zelk::DriftValueReply(9)))),
               qPrintable(lines[1]));
      // Ends the recorder's hold on the file before the LogFile below opens the same path.
      TestTraffic().CloseLog();
    }
    // At the limit the file moves to FILE.1, replacing the one before.
    LogFile log(100);
    QVERIFY(log.Open(path.toStdString()));
    const std::string line(39, 'x');  // 40 bytes with its line end
    // Two lines make 80 bytes and a third would make 120, over the limit of 100. The third, fifth
    // and seventh lines therefore each begin a new file, which leaves 80 bytes in FILE.1 and the
    // seventh line's 40 in FILE.
    for (int i = 0; i < 7; ++i) log.Append(line);
    log.Flush();
    QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), qint64(80));
    QCOMPARE(QFileInfo(path).size(), qint64(40));
    // There is one old file and no chain of them: what was in FILE.1 is lost at the next move.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2")));
    LogFile nowhere;
    QVERIFY(!nowhere.Open(dir.filePath(QStringLiteral("no/such/folder/x.log")).toStdString()));
    QCOMPARE(QString::fromStdString(nowhere.Error()), QStringLiteral("No such file or directory"));
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // a part of what is printed
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("english");
    // The last three arguments have defaults, so a row names only what differs. The program's name
    // is put in front because the parser expects it as the first argument.
    auto row = [](const char* name, QStringList args, bool run, int code, const char* output, const char* log = "",
                  const char* port = "", bool english = false) {
      args.prepend(QStringLiteral("ZELK"));
      // addRow() takes a printf format; going through %s keeps a percent sign in a name harmless.
      QTest::addRow("%s", name) << args << run << code << QString::fromUtf8(output) << QString::fromUtf8(log)
                                << QString::fromUtf8(port) << english;
    };
    row("nothing", {}, true, 0, "");
    row("help", {"--help"}, false, 0, "--log <FILE>");
    row("short help", {"-h"}, false, 0, "--english");
    row("version", {"--version"}, false, 0, "ZELK " ZELK_VERSION "\n");
    row("log", {"--log", "/tmp/z.log"}, true, 0, "", "/tmp/z.log");
    row("log with =", {"--log=/tmp/z.log"}, true, 0, "", "/tmp/z.log");
    row("port", {"--port", "COM3"}, true, 0, "", "", "COM3");
    // The name is taken in any case and handed on in capitals.
    row("port in lower case", {"--port", "com40"}, true, 0, "", "", "COM40");
    row("english", {"--english"}, true, 0, "", "", "", true);
    row("all three", {"--english", "--port", "COM1", "--log", "x.log"}, true, 0, "", "x.log", "COM1", true);
    row("unknown option", {"--bogus"}, false, 2, "Unknown option 'bogus'");
    // One bad option refuses the whole line, though the port before it is good.
    row("unknown with good ones", {"--port", "COM1", "-x"}, false, 2, "Unknown option 'x'");
    row("log without its file", {"--log"}, false, 2, "Missing value after '--log'");
    row("log with an empty file", {"--log", ""}, false, 2, "--log needs a file name");
    row("port not COM", {"--port", "/dev/ttyUSB0"}, false, 2, "--port takes COM<n>");
    row("port 0", {"--port", "COM0"}, false, 2, "--port takes COM<n>");
    // The whole value must fit: a good beginning such as COM1 is not enough.
    row("port with a tail", {"--port", "COM1;x"}, false, 2, "--port takes COM<n>");
    row("a stray argument", {"COM1"}, false, 2, "unexpected argument 'COM1'");
    // --record depends on another option, so it is checked against the line as a whole and not by
    // its own value alone.
    row("record without a view", {"--record", "/tmp/rec"}, false, 2, "--record records the view of --video ADDRESS");
    row("record with an empty folder", {"--video", "rtsp://h/p", "--record", ""}, false, 2, "--record needs a folder");
  }
  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, log);
    QFETCH(QString, port);
    QFETCH(bool, english);
    const CommandLine line = ParseCommandLine(args);
    QCOMPARE(line.run, run);
    QCOMPARE(line.exitCode, exitCode);
    QVERIFY2(line.output.contains(output), qPrintable(line.output));
    QVERIFY(line.output.isEmpty() || line.output.endsWith(QLatin1Char('\n')));  // the shell's prompt on its own line
    // Refusals go to stderr and help to stdout, so a script that reads the output never takes an
    // error for it.
    QCOMPARE(line.toStderr, exitCode != 0);
    // The options are compared only where the program is to run; after a refusal nothing is
    // expected of them.
    if (run) {
      QCOMPARE(line.options.logPath, log);
      QVERIFY(line.options.record.isEmpty());
      QCOMPARE(line.options.port, port);
      QCOMPARE(line.options.english, english);
    }
  }

  // The folder reaches a helper that runs elsewhere: made absolute.
  void recordFolderFromTheCommandLine() {
    // A relative name is completed with the folder that is current when the line is parsed.
    const CommandLine line = ParseCommandLine({QStringLiteral("ZELK"), QStringLiteral("--video"), QStringLiteral("rtsp://h/p"),
                                               QStringLiteral("--record"), QStringLiteral("rec")});
    QVERIFY(line.run);
    QCOMPARE(line.options.record, QDir::current().absoluteFilePath(QStringLiteral("rec")));
    const CommandLine review = ParseCommandLine({QStringLiteral("ZELK"), QStringLiteral("--review"), QStringLiteral("rec/a.mkv")});
    QVERIFY(review.run);
    QCOMPARE(review.options.review, QDir::current().absoluteFilePath(QStringLiteral("rec/a.mkv")));
    QVERIFY(!ParseCommandLine({QStringLiteral("ZELK"), QStringLiteral("--review"), QString()}).run);
  }

  void aPortAndEnglishFromTheCommandLine() {
    Panel p(false);
    p.dlg->SetStartOptions({QString(), QStringLiteral("com99"), true, {}, {}, {}});
    // DoModal() returns only when the dialog ends, so the timer that ends it has to be set first.
    QTimer::singleShot(200, p.dlg.get(), [&] { p.dlg->reject(); });
    p.dlg->DoModal();
    QVERIFY(p.dlg->PortOpen());
    // The panel's pty is listed as COM99, so com99 finds it although written in small letters.
    QCOMPARE(p.Combo(IDC_PORT_LIST)->currentText(), PortListName(99, p.pty.DevicePath()));
    // One text for two things: the port is open, and the window is in English.
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("Close"));
    QVERIFY(p.prompter.boxes.isEmpty());

    Panel q(false);
    // A port that is not in the list costs one message, and the dialog runs on with the port
    // closed.
    q.dlg->SetStartOptions({QString(), QStringLiteral("COM7"), false, {}, {}, {}});
    QTimer::singleShot(200, q.dlg.get(), [&] { q.dlg->reject(); });
    q.dlg->DoModal();
    QVERIFY(!q.dlg->PortOpen());
    QCOMPARE(q.prompter.boxes.size(), 1);
    QCOMPARE(q.prompter.boxes[0].text, QStringLiteral("COM7 不在串口列表中。"));
  }

  void theProgramRefusesABadCommandLine() {
    // Nothing is opened: the line linked as COM1 stays untouched.
    TempConfig config;
    Pty line(1, Pty::SlaveSide::Released);
    QProcess zelk;
    Offscreen(zelk);
    // The good --port stands before the bad option: a program that acted on options as it read
    // them would have opened COM1 by then.
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--frobnicate")});
    QVERIFY(zelk.waitForFinished(5000));
    QCOMPARE(zelk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zelk.exitCode(), 2);
    QVERIFY(zelk.readAllStandardError().contains("Unknown option 'frobnicate'"));
    QVERIFY(line.TakeAll(50).isEmpty());
  }

  void helpAndVersionNeedNoDisplay() {
    QProcess zelk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display and no platform named, a Qt GUI application aborts at its start. Exit code 0
    // therefore shows that the answer is given before one is made.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    zelk.setProcessEnvironment(env);
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--version")});
    QVERIFY(zelk.waitForFinished(5000));
    QCOMPARE(zelk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zelk.exitCode(), 0);
    QCOMPARE(zelk.readAllStandardOutput(), QByteArray("ZELK " ZELK_VERSION "\n"));
    // The same QProcess again, which keeps its environment; the first run has finished, as start()
    // requires.
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--help")});
    QVERIFY(zelk.waitForFinished(5000));
    QCOMPARE(zelk.exitCode(), 0);
    QVERIFY(zelk.readAllStandardOutput().startsWith("Usage: ZELK [options]"));
  }

  // A log that cannot be had is said at start and the panel runs without it: a
  // missing folder, a pipe nobody reads (opening it must not wait for a reader), a
  // file another panel writes.
  void aLogThatCannotBeOpenedLeavesThePanelRunning_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::addRow("no folder") << "folder" << "No such file or directory";
    QTest::addRow("pipe without a reader") << "fifo" << "no program reads this pipe";
    QTest::addRow("another panel's") << "taken" << "another panel writes this log";
  }
  void aLogThatCannotBeOpenedLeavesThePanelRunning() {
    QFETCH(QString, kind);
    QFETCH(QString, said);
    TempConfig config;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("zelk.log"));
    LogFile other;
    if (kind == QLatin1String("folder")) path = QStringLiteral("/no/such/folder/zelk.log");
    // Opening a pipe for writing waits until someone reads it, unless asked not to; the time limit
    // below would catch that.
    if (kind == QLatin1String("fifo")) QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    // other stays in scope to the end of the test, so the log is held for as long as the program
    // runs.
    if (kind == QLatin1String("taken")) QVERIFY(other.Open(path.toStdString()));
    QProcess zelk;
    Offscreen(zelk);
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--log"), path});
    QVERIFY(zelk.waitForStarted());
    QByteArray err;
    const QString expected = QStringLiteral("无法打开日志文件 %1：%2").arg(path, said);
    // The text may come in pieces. Each poll adds what is new to err and searches the whole, so a
    // message cut in two is still found.
    QTRY_VERIFY_WITH_TIMEOUT((err += zelk.readAllStandardError()).contains(expected.toUtf8()), 10000);
    // Saying so is not enough: the program must not have ended over it.
    QCOMPARE(zelk.state(), QProcess::Running);
    EndsNormallyOnSigterm(zelk);
  }

  // A password in an address on the command line is gone from the program's arguments
  // (which `ps` shows any user) once the program has taken it.
  void aPasswordLeavesTheArgumentsOnceTaken() {
    TempConfig config;
    QProcess zelk;
    Offscreen(zelk);
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--video"), QStringLiteral("rtsp://op:s3cret@127.0.0.1:1/x")});
    QVERIFY(zelk.waitForStarted());
    const auto arguments = [&] {
      QFile f(QStringLiteral("/proc/%1/cmdline").arg(zelk.processId()));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(arguments().contains(QByteArray("rtsp://op:@127.0.0.1:1/x\0", 25)), 10000);
    QVERIFY(!arguments().contains("s3cret"));
    EndsNormallyOnSigterm(zelk);
  }

  // The reader of a log pipe reads a line and goes: the next lines fail, the log stops
  // (said once), and the panel goes on.
  void aLogPipeWhoseReaderGoesStopsTheLogNotThePanel() {
    TempConfig config;
    Pty line(61, Pty::SlaveSide::Released);
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("log.pipe"));
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Opened before the program starts, so that the program finds a reader. O_NONBLOCK lets this
    // open return with no writer there yet. O_CLOEXEC keeps the descriptor out of the child, which
    // would otherwise be a reader of its own pipe, and its writes would not fail once this end is
    // closed.
    const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    QProcess zelk;
    Offscreen(zelk);
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--log"), fifo, QStringLiteral("--port"), QStringLiteral("COM61")});
    QVERIFY(zelk.waitForStarted());
    // The port is open once the panel answers the line: a reply is logged.
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Replies sent before the port is open may be lost, so one goes out in each round until a
    // whole line is in the log, for ten seconds at most.
    while (!got.contains('\n') && t.elapsed() < 10000) {
      line.Write(QByteArray::fromStdString(zelk::DriftValueReply(1)));
      QTest::qWait(100);
      char buf[4096];
      const ssize_t n = ::read(reader, buf, sizeof buf);
      // Zero means that nobody has the pipe open for writing yet, and -1 that it holds nothing
      // now; both just lead to another round.
      if (n > 0) got.append(buf, static_cast<int>(n));
    }
    QVERIFY2(got.contains(",in,"), got.constData());
    ::close(reader);
    // Several replies, so that there are further lines to log after the first write has failed.
    for (int i = 0; i < 5; ++i) {
      line.Write(QByteArray::fromStdString(zelk::DriftValueReply(2)));
      QTest::qWait(50);
    }
    QByteArray err;
    // The message shows that the failure came back as an error from write(). Left at its default,
    // SIGPIPE would have ended the program.
    QTRY_VERIFY_WITH_TIMEOUT((err += zelk.readAllStandardError()).contains("stops: write: Broken pipe"), 10000);
    // Time for a second message to turn up, were there one; the count below takes it in.
    QTest::qWait(300);
    err += zelk.readAllStandardError();
    QCOMPARE(err.count("stops:"), 1);
    QCOMPARE(zelk.state(), QProcess::Running);
    EndsNormallyOnSigterm(zelk);
  }

  // Whatever a far end sends, an entry keeps only the beginning of a block and says
  // how long it was; the log line stays short.
  void aFloodBlockIsKeptByItsBeginning() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flood.log"));
    std::string error;
    QVERIFY(TestTraffic().OpenLog(path.toStdString(), &error));
    const std::string block(16384, 'z');
    // Recorded directly, with an empty Reply and joiner: the block is no reply, and none is
    // waiting to be completed.
    TestTraffic().RecordIn(block.data(), block.size(), 0, zelk::Reply{}, zelk::ReplyJoiner{});
    // Next() is the number the coming entry will get, so the latest one is one below it.
    const zelk::TrafficEntry* e = TestTraffic().Ring().At(TestTraffic().Ring().Next() - 1);
    QVERIFY(e);
    // Only the beginning is stored, but the length is the whole block's; that is how the text can
    // still name 16384 bytes.
    QCOMPARE(e->bytes.size(), zelk::kKeptBytes);
    QCOMPARE(e->length, block.size());
    QVERIFY(QString::fromStdString(zelk::ShownBytes(*e)).endsWith(QStringLiteral("… (16384 bytes)")));
    TestTraffic().Log()->Flush();
    // The recorder outlives this test and the temporary folder does not, so the log is closed
    // here.
    TestTraffic().CloseLog();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray logged = f.readAll();
    // The whole line, with times and meaning, stays under 400 bytes for a block of 16384.
    QVERIFY2(logged.size() < 400, qPrintable(QString::number(logged.size())));
    QVERIFY(logged.contains("(16384 bytes)"));
  }
};

QTEST_MAIN(TrafficTest)
#include "traffic_test.moc"
