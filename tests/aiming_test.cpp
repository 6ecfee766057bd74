// Aiming by a click on the video view, in the panel: the pulses' frames on the line,
// each way an aim can end with one stop per axis, and aims at the simulator's camera
// read back as its true angle.
#include "KillPid.h"
#include "Catalogue.h"
#include "ConfigFolder.h"
#include "Frame.h"
#include "Panel.h"
#include "PlayingView.h"
#include "Resource.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <csignal>

namespace {

const QString kPanStop = QString::fromStdString(zelk::FrameText(zelk::FrameId::PanStop));
const QString kTiltStop = QString::fromStdString(zelk::FrameText(zelk::FrameId::TiltStop));
const QString kPanFast = QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Right, 80));
const QString kTiltFast = QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Down, 80));

}  // namespace

class AimingTest : public QObject {
  Q_OBJECT

 private slots:
  // A click far down right: both axes pulse at once, at the fastest speed of the table
  // (the defaults here), and each way the aim can end stops each axis once.
  void everyWayAnAimEndsStopsEachAxisOnce_data() {
    QTest::addColumn<QString>("ending");
    for (const char* e : {"its own time", "Esc", "another key", "a drag", "the wheel", "the picture lost", "the port closed",
                          "the view closed", "a panel button", "a follow"})
      QTest::addRow("%s", e) << e;
  }
  void everyWayAnAimEndsStopsEachAxisOnce() {
    QFETCH(QString, ending);
    Panel p;
    SimWithVideo sim(67);
    VideoView* view = PlayingView(p, sim);
    QCOMPARE(view->Source().CurrentState(), VideoSource::State::Playing);
    ClickAt(view, 0.95, 0.95);
    QStringList started = p.pty.TakeFrames(2, 3000);
    QStringList both{kPanFast, kTiltFast};
    started.sort();
    both.sort();
    QCOMPARE(started, both);  // the picture stands still: at once
    QCOMPARE(p.session->Aim().Running(), Aiming::Job::Aim);
    VideoPicture* picture = view->Picture();
    const QPoint middle = picture->PictureRect().center();
    QTest::qWait(100);
    if (ending == "Esc") QTest::keyClick(view, Qt::Key_Escape);
    if (ending == "another key") QTest::keyClick(view, Qt::Key_Space);
    if (ending == "a drag") QTest::mousePress(picture, Qt::LeftButton, {}, middle);
    if (ending == "the wheel") {
      QWheelEvent wheel(middle, picture->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
      QApplication::sendEvent(picture, &wheel);
    }
    if (ending == "the picture lost") KillPid(view->Source().HelperPid());
    if (ending == "the port closed") p.Click(IDC_OPEN_PORT);
    if (ending == "the view closed") view->close();
    if (ending == "a panel button") p.Press(IDC_RIGHT);  // its start replaces the pan pulse
    // A follow begun (as a Shift+click begins it, without the click's own input): the
    // line's rule ends the aim.
    if (ending == "a follow") p.session->Follow().LockAt(QPointF(0.5, 0.5));
    // Frames until both stops are in (the pulses last under a second by themselves).
    QStringList frames;
    QElapsedTimer t;
    t.start();
    const int stopsDue = ending == "a panel button" ? 1 : 2;
    while (frames.count(kPanStop) + frames.count(kTiltStop) < stopsDue && t.elapsed() < 2500) frames += p.pty.TakeAll(50);
    if (ending == "its own time") p.session->Aim().Cancel();  // measured, it would correct: not here
    if (ending == "a panel button") {
      p.Release(IDC_RIGHT);
      frames += p.pty.TakeFrames(1);
    }
    // Let go beside the picture: where it was pressed, a press and a release are a
    // click, and a click aims (a pulse of its own with its own stop).
    if (ending == "a drag") QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(-5, -5));
    frames += p.pty.TakeAll(400);
    QCOMPARE(p.session->Aim().Running(), Aiming::Job::None);
    if (ending == "a follow") p.session->Follow().Cancel();  // locked or refused, the aim ended as it began
    QCOMPARE(frames.count(kPanStop), 1);
    QCOMPARE(frames.count(kTiltStop), 1);
    QVERIFY2(!frames.contains(kPanFast) && !frames.contains(kTiltFast), qPrintable(frames.join(' ')));  // nothing started again
    if (ending == "a panel button") QCOMPARE(frames, (QStringList{kTiltStop, QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Right, 50)), kPanStop}));
    QVERIFY(p.prompter.boxes.isEmpty());
  }

  // The view's menu: a calibration moves the gimbal only once the operator has said yes,
  // and any input stops it; a field of view typed in is kept in zelk.conf.
  void theViewsMenuCalibratesWhenAskedAndKeepsTheFieldOfView() {
    Panel p;
    SimWithVideo sim(71);
    VideoView* view = PlayingView(p, sim);
    QCOMPARE(view->Source().CurrentState(), VideoSource::State::Playing);
    const auto pick = [view](const QString& text) {
      QTimer::singleShot(0, [text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* a : menu->actions())
          if (a->text() == text) a->trigger();
        menu->close();
      });
      const QPoint at = view->Picture()->geometry().center();
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
      QApplication::sendEvent(view, &event);
    };
    const auto answer = [](int button) {
      return [button](QDialog& d) {
        d.done(button);
        return button;
      };
    };
    p.prompter.Expect(answer(QMessageBox::No));
    pick(QStringLiteral("校准瞄准(&C)..."));
    QCOMPARE(p.prompter.dialogsRun, 1);
    QCOMPARE(p.session->Aim().Running(), Aiming::Job::None);
    QVERIFY(p.pty.TakeAll(500).isEmpty());
    p.prompter.Expect(answer(QMessageBox::Yes));
    pick(QStringLiteral("校准瞄准(&C)..."));
    QCOMPARE(p.session->Aim().Running(), Aiming::Job::Calibrate);
    // Its first pulse (pan right, to take up the play), then Esc: the one stop.
    QCOMPARE(p.pty.TakeFrames(1, 3000), QStringList{QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Right, 6))});
    QTest::keyClick(view, Qt::Key_Escape);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{kPanStop});
    QVERIFY(p.pty.TakeAll(400).isEmpty());
    QCOMPARE(p.session->Aim().Running(), Aiming::Job::None);
    QVERIFY(view->StatusText().contains(QStringLiteral("校准未完成")));
    // The field of view by hand.
    p.prompter.Expect([](QDialog& d) {
      auto* ask = qobject_cast<QInputDialog*>(&d);
      if (!ask) return int(QDialog::Rejected);
      ask->setDoubleValue(47.5);
      ask->accept();
      return int(QDialog::Accepted);
    });
    pick(QStringLiteral("视场角(&F)..."));
    QCOMPARE(p.session->Aim().Fov(), 47.5);
    QFile conf(QString::fromStdString(settings::FilePath()));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(conf.readAll());
    QVERIFY2(text.contains(QStringLiteral("[aim]")) && text.contains(QStringLiteral("fov1 = 47.5")), qPrintable(text));
    // Never calibrated: only the field of view is written, or the next start would take
    // the defaults for a calibration.
    QVERIFY2(!text.contains(QStringLiteral("pan-right")) && !text.contains(QStringLiteral("backlash")), qPrintable(text));
    QVERIFY(p.prompter.boxes.isEmpty());
  }

  // Aims at the simulator's camera, with the mount's table as a calibration found it:
  // each point ends up within half a percent of the field of view of the centre, by the
  // simulator's own angle.
  void aClickTurnsThePointToTheCentre() {
    Panel p(false, 0);
    SimWithVideo sim(69);
    p.OpenPort(69);
    VideoView* view = PlayingView(p, sim);
    QCOMPARE(view->Source().CurrentState(), VideoSource::State::Playing);
    aim::Calibration table = p.session->Aim().Table();
    for (auto sense : {aim::Sense::Positive, aim::Sense::Negative}) {
      aim::ReadRates(sense == aim::Sense::Positive ? "2:0.615 6:1.95 16:5.82 40:18.4 80:49.6" : "2:0.59 6:1.87 16:5.6 40:17.7 80:47.6",
                     table.Of(aim::Axis::Pan, sense));
      aim::ReadRates(sense == aim::Sense::Positive ? "2:0.49 6:1.56 16:4.65 40:14.7 80:39.7" : "2:0.51 6:1.63 16:4.89 40:15.4 80:41.6",
                     table.Of(aim::Axis::Tilt, sense));
      table.Of(aim::Axis::Pan, sense).lostMs = table.Of(aim::Axis::Tilt, sense).lostMs = 20;
    }
    table.backlash[0] = table.backlash[1] = 0.2;
    table.calibrated = true;
    p.session->Aim().SetTable(table);
    const QSize source = view->Source().SourceSize();
    const double f = source.width() / 2.0 / std::tan(30 * M_PI / 180);
    for (const QPointF at : {QPointF(0.8, 0.7), QPointF(0.15, 0.3), QPointF(0.6, 0.45)}) {
      double pan = 0, tilt = 0;
      QVERIFY(sim.Truth(pan, tilt));
      const double panTarget = pan + std::atan((at.x() - 0.5) * source.width() / f) * 180 / M_PI;
      const double tiltTarget = tilt + std::atan((at.y() - 0.5) * source.height() / f) * 180 / M_PI;
      ClickAt(view, at.x(), at.y());
      QTRY_VERIFY_WITH_TIMEOUT(p.session->Aim().Running() == Aiming::Job::None, 10000);
      QCOMPARE(p.session->Aim().Last().outcome, Aiming::Outcome::Reached);
      QVERIFY(sim.Truth(pan, tilt));
      QVERIFY2(std::fabs(pan - panTarget) < 0.3 && std::fabs(tilt - tiltTarget) < 0.3,
               qPrintable(QStringLiteral("%1 %2 against %3 %4").arg(pan).arg(tilt).arg(panTarget).arg(tiltTarget)));
      QVERIFY(view->StatusText().contains(QStringLiteral("瞄准完成")));
      QTest::qWait(200);
    }
    QVERIFY(p.prompter.boxes.isEmpty());
  }
};

QTEST_MAIN(AimingTest)
#include "aiming_test.moc"
