// The line in its own process: whatever moves the gimbal, when the panel goes (its end of
// the channel closed, as its death closes it) every moving axis gets its one stop at the
// far end and nothing after; when the panel's window thread stands still past the line's
// bound, the held motions stop, and the panel says so once it runs again. Timed pulses
// end by their own time either way.
#include "Catalogue.h"
#include "Frame.h"
#include "GamepadSteering.h"
#include "Motion.h"
#include "Panel.h"
#include "PlayingView.h"
#include "Ser2net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <csignal>
#include <sys/wait.h>

namespace {

const QString kPanStop = QString::fromStdString(zelk::FrameText(zelk::FrameId::PanStop));
const QString kTiltStop = QString::fromStdString(zelk::FrameText(zelk::FrameId::TiltStop));

// The far end's judgement of what came: no stop without a start before it (but the
// first, a start may have come before), and nothing moving at the end.
QString Judge(const QStringList& frames) {
  std::array<int, zelk::kMotions> state{};  // 0 unknown, 1 moving, 2 still
  for (const QString& f : frames) {
    const zelk::FrameEntry* e = zelk::IdentifyFrame(f.toStdString());
    if (!e) continue;
    if (const auto m = zelk::StartedBy(e->id)) state[static_cast<std::size_t>(zelk::Index(*m))] = 1;
    if (const auto m = zelk::StoppedBy(e->id)) {
      int& s = state[static_cast<std::size_t>(zelk::Index(*m))];
      if (s == 2) return QStringLiteral("a second stop of %1").arg(zelk::MotionName(*m));
      s = 2;
    }
  }
  for (zelk::Motion m : zelk::kAllMotions)
    if (state[static_cast<std::size_t>(zelk::Index(m))] == 1) return QStringLiteral("%1 still moving").arg(zelk::MotionName(m));
  return {};
}

// Whether the line's process has ended (reaped by its panel's port, or gone).
bool Ended(pid_t pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH) || ::waitpid(pid, nullptr, WNOHANG) == pid; }

}  // namespace

class DeadmanTest : public QObject {
  Q_OBJECT

 private slots:
  // On every kind of link the panel's end is the line's: its stop, at once, then its end.
  void theLineStopsWhenThePanelGoes_data() {
    QTest::addColumn<QString>("link");
    for (const char* link : {"pty", "ser2net raw", "ser2net rfc2217"}) QTest::addRow("%s", link) << link;
  }
  void theLineStopsWhenThePanelGoes() {
    QFETCH(QString, link);
    Panel p(link == "pty", link == "pty" ? 99 : 0);
    std::unique_ptr<Ser2net> server;
    if (link != "pty") {
      server = std::make_unique<Ser2net>(p.pty.DevicePath(), link.endsWith("rfc2217"));
      LinkUrl(40, server->Url(link.endsWith("rfc2217")));
      p.OpenPort(40);
    }
    p.Press(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    const pid_t line = TestPort().LinePid();
    QElapsedTimer t;
    t.start();
    TestPort().Orphan();
    QCOMPARE(p.pty.TakeFrames(1, 3000), QStringList{kPanStop});
    qInfo("%s: the stop %lld ms after the panel's end", qPrintable(link), t.elapsed());
    p.Release(IDC_RIGHT);
    QVERIFY(p.pty.TakeAll(300).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(Ended(line), 5000);  // no longer than its link's orderly end
  }

  // The line's process reads outside data: it runs without new privileges, under the
  // seccomp walls the decoder has, and cannot be dumped or traced by another of its user.
  void theLinesProcessHasGivenUpItsRights() {
    Panel p;
    QFile status(QStringLiteral("/proc/%1/status").arg(TestPort().LinePid()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    // The escapes' filter and the allow-list on top of it.
    QVERIFY2(text.contains("NoNewPrivs:\t1") && text.contains("Seccomp:\t2") && text.contains("Seccomp_filters:\t2"), text.constData());
  }

  // Every source that moves the gimbal, the panel gone mid-motion: one stop per axis.
  void everySourceStopsWhenThePanelGoes_data() {
    QTest::addColumn<QString>("source");
    for (const char* s : {"hold", "stick", "drag", "wheel zoom", "aim pulse", "follow"}) QTest::addRow("%s", s) << s;
  }
  void everySourceStopsWhenThePanelGoes() {
    QFETCH(QString, source);
    Panel p;
    std::unique_ptr<SimWithVideo> sim;
    VideoView* view = nullptr;
    if (source != "hold" && source != "stick") {
      sim = std::make_unique<SimWithVideo>(66, 0, QStringLiteral("h264"),
                                           source == "follow" ? QStringList{QStringLiteral("--target"), QStringLiteral("turn"), QStringLiteral("--target-speed"),
                                                                            QStringLiteral("3")}
                                                              : QStringList{},
                                           source == "follow");
      view = PlayingView(p, *sim);
      QVERIFY(view->Source().CurrentState() == VideoSource::State::Playing);
    }
    QStringList frames;
    const auto moving = [&] {
      frames += p.pty.TakeAll(100);
      return p.dlg->TheLine().Ledger().Moving();
    };
    if (source == "hold") p.Press(IDC_RIGHT);
    if (source == "stick") {
      p.dlg->Steering()->OnAction(GamepadAction::Pan, 0.0);  // seen at rest first
      p.dlg->Steering()->OnAction(GamepadAction::Pan, 1.0);
    }
    if (source == "drag") {
      const QPoint from = view->Picture()->PictureRect().center();
      QTest::mousePress(view->Picture(), Qt::LeftButton, {}, from);
      QTest::mouseMove(view->Picture(), from + QPoint(view->Picture()->width() / 8, view->Picture()->height() / 8));
    }
    if (source == "wheel zoom") {
      QWheelEvent wheel(QPointF(50, 50), view->Picture()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton, {},
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(view->Picture(), &wheel);
    }
    if (source == "aim pulse") ClickAt(view, 0.95, 0.9);
    if (source == "follow") ClickAt(view, 0.5, 0.5, Qt::ShiftModifier);
    // A follow moves only once its measures (a thread below the window's) have seen the
    // object go its own way: under a sanitizer on a loaded machine, seconds apart. What
    // this row is about begins once it moves.
    QVERIFY2(QTest::qWaitFor(moving, source == "follow" ? 30000 : 5000), qPrintable(source + QStringLiteral(": nothing moved")));
    TestPort().Orphan();
    frames += p.pty.TakeAll(1500);
    const QString fault = Judge(frames);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + QStringLiteral(": ") + frames.join(' ')));
    QVERIFY2(frames.contains(kPanStop) || frames.contains(kTiltStop) || source == "wheel zoom", qPrintable(frames.join(' ')));
    if (source == "drag") QTest::mouseRelease(view->Picture(), Qt::LeftButton);
    if (source == "hold") p.Release(IDC_RIGHT);
    if (source == "stick") p.dlg->Steering()->OnAction(GamepadAction::Pan, 0.0);
    QVERIFY(p.pty.TakeAll(300).isEmpty());
  }

  // The window thread stands still (a stuck paint, a stopped process) while a hold or the
  // stick moves the gimbal: the line stops it within its bound, and the panel says so once
  // it runs again; a pulse ends by its own time, unhurried and unsaid.
  void aWindowThatStandsStillStopsItsHolds_data() {
    QTest::addColumn<QString>("source");
    for (const char* s : {"hold", "stick", "zoom held"}) QTest::addRow("%s", s) << s;
  }
  void aWindowThatStandsStillStopsItsHolds() {
    QFETCH(QString, source);
    Panel p(false);
    WriteSettings("[line]\ndead-man = 500\n");
    p.LoadSettings();
    p.Open();
    QCOMPARE(TestPort().DeadManMs(), 500);
    if (source == "hold") p.Press(IDC_RIGHT);
    if (source == "stick") {
      p.dlg->Steering()->OnAction(GamepadAction::Pan, 0.0);
      p.dlg->Steering()->OnAction(GamepadAction::Pan, 1.0);
    }
    if (source == "zoom held") p.Press(IDC_ZOOM_IN);
    const QStringList started = p.pty.TakeFrames(1);
    QCOMPARE(started.size(), 1);
    QTest::qWait(1200);  // renewed meanwhile: nothing stops
    QVERIFY(p.pty.TakeNow().isEmpty());
    QThread::msleep(1500);  // this thread, the window's, stands still
    const QStringList meanwhile = p.pty.TakeNow();
    const QString zoomStop = QString::fromStdString(zelk::FrameText(zelk::FrameId::ZoomStop));
    const QString stop = source == "zoom held" ? zoomStop : kPanStop;
    QCOMPARE(meanwhile, QStringList{stop});
    QTRY_COMPARE(p.prompter.boxes.size(), 1);
    QVERIFY2(p.prompter.boxes[0].text.contains(QStringLiteral("500")), qPrintable(p.prompter.boxes[0].text));
    if (source == "hold") p.Release(IDC_RIGHT);
    if (source == "stick") p.dlg->Steering()->OnAction(GamepadAction::Pan, 0.0);
    if (source == "zoom held") p.Release(IDC_ZOOM_IN);
    QVERIFY(p.pty.TakeAll(300).isEmpty());  // every motion ended: nothing more
    // A pulse is not the switch's: it ends by its own time while the thread stands still.
    p.prompter.boxes.clear();
    QVERIFY(p.dlg->TheLine().Pulse(steering::Source::Picture, zelk::Motion::Zoom, zelk::Out(zelk::FrameId::ZoomIn), 0.2));
    QThread::msleep(1000);
    QCOMPARE(p.pty.TakeNow(), (QStringList{QString::fromStdString(zelk::FrameText(zelk::FrameId::ZoomIn)), zoomStop}));
    QTest::qWait(300);
    QVERIFY(p.prompter.boxes.isEmpty());
  }
};

QTEST_MAIN(DeadmanTest)
#include "deadman_test.moc"
