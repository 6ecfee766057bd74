// Following a moving object in the panel, against the simulator's moving target: a
// Shift+click locks it and the camera's true angle keeps it in the middle; hidden, it
// is lost with one stop per axis and taken again when it shows; every way a follow ends
// stops each axis it drives once, and nothing starts after.
#include "KillPid.h"
#include "Catalogue.h"
#include "Frame.h"
#include "Line.h"
#include "Panel.h"
#include "PlayingView.h"
#include "Resource.h"
#include "Ser2net.h"

#include <QTest>
#include <cmath>
#include <csignal>

namespace {

const QString kPanStop = QString::fromStdString(zelk::FrameText(zelk::FrameId::PanStop));
const QString kTiltStop = QString::fromStdString(zelk::FrameText(zelk::FrameId::TiltStop));
constexpr double kFov = 60;  // the simulator's camera at its widest

// A speed frame of the axis (any speed, either way).
bool IsStartOf(const QString& frame, steering::Axis axis) {
  const bool pan = axis == steering::Axis::Pan;
  for (zelk::Direction d : {pan ? zelk::Direction::Left : zelk::Direction::Up, pan ? zelk::Direction::Right : zelk::Direction::Down})
    for (int speed = 1; speed <= 127; ++speed)
      if (frame == QString::fromStdString(zelk::SpeedFrame(d, speed))) return true;
  return false;
}

// The target's and the camera's true angles, from the simulator's SIGUSR1 line.
struct Truth {
  double pan = 0, tilt = 0, zoom = 1, targetPan = 0, targetTilt = 0;
  // Of the field of view at the widest.
  double Off() const { return std::hypot(std::remainder(targetPan - pan, 360.0), targetTilt - tilt) / kFov; }
};

class MovingTarget {
 public:
  // `path`: the simulator's target path; it waits at the centre until Go().
  MovingTarget(int port, const char* path, double speed, const QStringList& more = {})
      : sim(port, 0, QStringLiteral("h264"),
            QStringList{QStringLiteral("--target"), QString::fromLatin1(path), QStringLiteral("--target-speed"), QString::number(speed),
                        QStringLiteral("--target-wait"), QStringLiteral("--video-fps"), QStringLiteral("30")} +
                more) {}
  // Go; then hide, show. (A pid of 0 would signal this test's own process group.)
  void Signal() {
    if (sim.Pid() > 0) ::kill(static_cast<pid_t>(sim.Pid()), SIGUSR2);
  }
  bool Read(Truth& t) {
    const QByteArray line = sim.TruthLine();
    return std::sscanf(line.constData(), "truth pan %lf tilt %lf zoom %lf target %lf %lf", &t.pan, &t.tilt, &t.zoom, &t.targetPan, &t.targetTilt) == 5;
  }
  SimWithVideo sim;
};

// Locked at the centre, set going, followed for a while: the panel drives pan.
VideoView* Followed(Panel& p, MovingTarget& target) {
  VideoView* view = PlayingView(p, target.sim);
  if (view->Source().CurrentState() != VideoSource::State::Playing) return nullptr;
  ClickAt(view, 0.5, 0.5, Qt::ShiftModifier);
  if (p.session->Follow().Current() != Following::State::Tracking) return nullptr;
  target.Signal();
  (void)QTest::qWaitFor([&] { return p.dlg->TheLine().Driver(steering::Axis::Pan) == steering::Source::Follow; }, 3000);
  QTest::qWait(1000);
  return view;
}

// What reaches the line from now until each axis the follow drove has its stop, and a
// little after: a frame written just before now may still be on its way (a stop and a
// start of the follow's own pacing, on a loaded machine), so each axis is judged as the
// gimbal would: no stop without a start before it (but the first), at least one stop
// on each axis the follow drove, and nothing moving at the end.
void ExpectOneStopEach(Panel& p, bool pan, bool tilt) {
  QStringList frames;
  QElapsedTimer t;
  t.start();
  while ((frames.count(kPanStop) < int(pan) || frames.count(kTiltStop) < int(tilt)) && t.elapsed() < 3000) frames += p.pty.TakeAll(50);
  frames += p.pty.TakeAll(600);
  for (steering::Axis axis : {steering::Axis::Pan, steering::Axis::Tilt}) {
    const QString stop = axis == steering::Axis::Pan ? kPanStop : kTiltStop;
    enum class State { Unknown, Moving, Still } state = State::Unknown;
    for (const QString& f : frames) {
      if (IsStartOf(f, axis)) state = State::Moving;
      if (f != stop) continue;
      QVERIFY2(state != State::Still, qPrintable(QStringLiteral("a second stop: ") + frames.join(' ')));
      state = State::Still;
    }
    const bool drove = axis == steering::Axis::Pan ? pan : tilt;
    QVERIFY2(state != State::Moving && (!drove || frames.contains(stop)), qPrintable(frames.join(' ')));
  }
}

bool Drives(Panel& p, steering::Axis a) { return p.dlg->TheLine().Driver(a) == steering::Source::Follow; }

}  // namespace

class FollowTest : public QObject {
  Q_OBJECT

 private slots:
  // The object crosses at 3°/s; the camera keeps it within a few percent of the view's
  // middle by the simulator's truth, and the status says so.
  void aShiftClickedObjectIsKeptInTheMiddle() {
    Panel p(false, 0);
    MovingTarget target(61, "straight", 3);
    p.OpenPort(61);
    VideoView* view = Followed(p, target);
    QVERIFY(view);
    QVERIFY2(view->StatusText().contains(QStringLiteral("跟踪中")), qPrintable(view->StatusText() + QString::number(p.session->Follow().Last().pictures)));
    QVERIFY(p.session->Follow().Box());
    QVector<double> off;
    for (int i = 0; i < 8; ++i) {
      QTest::qWait(500);
      Truth t;
      QVERIFY(target.Read(t));
      off << t.Off();
    }
    Truth last;
    QVERIFY(target.Read(last));
    QVERIFY2(last.targetPan > 8, "the object went its way");
    std::sort(off.begin(), off.end());
    QVERIFY2(off[off.size() / 2] < 0.02 && off.last() < 0.05, qPrintable(QStringLiteral("median %1 %, largest %2 %").arg(off[off.size() / 2] * 100).arg(off.last() * 100)));
    QCOMPARE(p.session->Follow().Current(), Following::State::Tracking);
    p.Click(IDC_LANGUAGE);
    QVERIFY2(view->StatusText().contains(QStringLiteral("tracking")), qPrintable(view->StatusText()));
  }

  // A lock first watches: what stands (a flag, a post, the object waiting) is never
  // turned to, however far from the middle and whatever the reckoning would make of it;
  // once it goes, it is followed.
  void whatStandsIsWatchedNotTurnedTo() {
    Panel p(false, 0);
    MovingTarget target(64, "straight", 3, {QStringLiteral("--target-from"), QStringLiteral("12:6")});
    p.OpenPort(64);
    VideoView* view = PlayingView(p, target.sim);
    QCOMPARE(view->Source().CurrentState(), VideoSource::State::Playing);
    ClickAt(view, 0.5 + 12 / kFov, 0.5 + 6 / kFov * 16 / 9, Qt::ShiftModifier);
    QCOMPARE(p.session->Follow().Current(), Following::State::Tracking);
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 2000) {
      QVERIFY(!Drives(p, steering::Axis::Pan) && !Drives(p, steering::Axis::Tilt));
      QTest::qWait(20);
    }
    Truth t;
    QVERIFY(target.Read(t));
    QVERIFY2(std::abs(t.pan) < 0.05 && std::abs(t.tilt) < 0.05, qPrintable(QStringLiteral("the camera at %1, %2").arg(t.pan).arg(t.tilt)));
    QCOMPARE(p.session->Follow().Current(), Following::State::Tracking);
    target.Signal();
    QTRY_VERIFY_WITH_TIMEOUT(Drives(p, steering::Axis::Pan), 3000);
  }

  // Zoom stays the operator's: held in and out while it follows, the follow goes on, the
  // box taking the object's new size, and the object stays in the middle of the view as
  // it is then. The gimbal says nothing of its zoom: taken as the field of view at the
  // lock, a view four times narrower made the controller's every correction four times
  // too large, and the object swung out of the picture.
  void aZoomWhileFollowingKeepsItInTheMiddle() {
    Panel p(false, 0);
    MovingTarget target(64, "straight", 2);
    p.OpenPort(64);
    VideoView* view = Followed(p, target);
    QVERIFY(view);
    // Held 1.5 s (the simulator's lens: from 1× to 4×, faster at the wide end than a real
    // one), then followed three seconds: what was wrong, if anything, and the zoom then.
    double zoom = 1;
    const auto zoomed = [&](int button) -> QString {
      p.Press(button);
      QTest::qWait(1500);
      p.Release(button);
      QVector<double> off;
      for (int i = 0; i < 6; ++i) {
        QTest::qWait(500);
        Truth t;
        if (!target.Read(t)) return QStringLiteral("no truth");
        zoom = t.zoom;
        off << t.Off() * zoom;  // of the view's width at this zoom
      }
      std::sort(off.begin(), off.end());
      if (p.session->Follow().Current() != Following::State::Tracking) return QStringLiteral("not following");
      if (off[off.size() / 2] < 0.03 && off.last() < 0.08) return {};
      return QStringLiteral("at zoom %1: median %2 %, largest %3 %").arg(zoom).arg(off[off.size() / 2] * 100).arg(off.last() * 100);
    };
    const double before = p.session->Follow().Box()->width();
    QString wrong = zoomed(IDC_ZOOM_IN);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("zoomed in: ") + wrong));
    QVERIFY2(zoom > 3, qPrintable(QString::number(zoom)));
    QVERIFY2(p.session->Follow().Box()->width() > before * 2.5, "the box took the object's size");
    wrong = zoomed(IDC_ZOOM_OUT);
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("zoomed out: ") + wrong));
  }

  // Hidden, the object is lost after half a second: both axes stand at the far end, the
  // box turns grey and the status says so; shown again in time, it is taken again and
  // followed; hidden for good, the follow ends after the search's time ([aim] lost-search,
  // 5 s). (The stops, once each,
  // are counted on the line in the table below.)
  void aHiddenObjectIsLostThenTakenAgain() {
    Panel p(false, 0);
    MovingTarget target(62, "straight", 3);
    p.OpenPort(62);
    VideoView* view = Followed(p, target);
    QVERIFY(view);
    const auto standing = [&] {
      const QByteArray line = target.sim.TruthLine();
      return line.contains(" speeds 0 0");
    };
    QVERIFY(!standing());
    target.Signal();  // hidden
    QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::Lost, 3000);
    QVERIFY2(view->StatusText().contains(QStringLiteral("目标丢失")), qPrintable(view->StatusText()));
    QVERIFY(!Drives(p, steering::Axis::Pan) && !Drives(p, steering::Axis::Tilt));
    QTRY_VERIFY_WITH_TIMEOUT(standing(), 1000);
    target.Signal();  // shown again, within two seconds of being lost
    QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::Tracking, 2500);
    QTest::qWait(3000);
    Truth t;
    QVERIFY(target.Read(t));
    QVERIFY2(t.Off() < 0.05, qPrintable(QStringLiteral("%1 % off").arg(t.Off() * 100)));
    QCOMPARE(p.session->Follow().Current(), Following::State::Tracking);
    // Hidden for good.
    target.Signal();
    QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::Lost, 3000);
    QElapsedTimer lost;
    lost.start();
    QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::None, 8000);
    QVERIFY2(lost.elapsed() > 4000, qPrintable(QString::number(lost.elapsed())));  // looked for all that time
    QVERIFY2(view->StatusText().contains(QStringLiteral("目标丢失")), qPrintable(view->StatusText()));
    QVERIFY(standing());
  }

  // The device server frozen while it follows: the line is given up (said once) and the
  // follow with it; the server forwards each axis's stop when it wakes, nothing after.
  void aFrozenLinkEndsItAndItsStopsComeWhenTheServerWakes() {
    Panel p(false, 0);
    p.prompter.keepBoxesOpen = true;
    Ser2net server(p.pty.DevicePath(), true);
    LinkUrl(40, server.Url(true));
    p.OpenPort(40);
    QVERIFY(p.dlg->PortOpen());
    MovingTarget target(65, "turn", 3);
    VideoView* view = Followed(p, target);
    QVERIFY(view);
    p.pty.TakeAll(10);
    const bool pan = Drives(p, steering::Axis::Pan), tilt = Drives(p, steering::Axis::Tilt);
    QVERIFY(pan || tilt);
    server.Freeze(true);
    QTRY_COMPARE_WITH_TIMEOUT(p.prompter.boxes.size(), 1, 5000);
    QVERIFY2(p.prompter.boxes[0].text.contains(QStringLiteral("does not answer")), qPrintable(p.prompter.boxes[0].text));
    QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::None, 1000);
    server.Freeze(false);
    ExpectOneStopEach(p, pan, tilt);
    QCOMPARE(p.prompter.boxes.size(), 1);
  }

  // Every way a follow ends: each axis it drove stops once, nothing starts after.
  void everyWayAFollowEndsStopsEachAxisOnce_data() {
    QTest::addColumn<QString>("ending");
    for (const char* e : {"Esc", "another key", "a drag", "the wheel", "a click", "a panel button", "the picture lost", "the port closed",
                          "the view closed", "the object hidden", "an aim"})
      QTest::addRow("%s", e) << e;
  }
  void everyWayAFollowEndsStopsEachAxisOnce() {
    QFETCH(QString, ending);
    Panel p;
    MovingTarget target(63, "turn", 3);
    VideoView* view = Followed(p, target);
    QVERIFY(view);
    VideoPicture* picture = view->Picture();
    const QPoint middle = picture->PictureRect().center();
    p.pty.TakeAll(10);
    const bool pan = Drives(p, steering::Axis::Pan), tilt = Drives(p, steering::Axis::Tilt);
    if (ending == "Esc") QTest::keyClick(view, Qt::Key_Escape);
    if (ending == "another key") QTest::keyClick(view, Qt::Key_Space);
    if (ending == "a drag") QTest::mousePress(picture, Qt::LeftButton, {}, middle);
    if (ending == "the wheel") {
      QWheelEvent wheel(middle, picture->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
      QApplication::sendEvent(picture, &wheel);
    }
    if (ending == "a click") QTest::mouseClick(picture, Qt::LeftButton, {}, middle);  // an aim there instead
    if (ending == "an aim") QVERIFY(p.session->Aim().AimAt(QPointF(0.5, 0.5)));  // begun without a click: the line's rule
    if (ending == "the picture lost") {
      QVERIFY(KillPid(view->Source().HelperPid()));
    }
    if (ending == "the port closed") p.Click(IDC_OPEN_PORT);
    if (ending == "the view closed") view->close();
    if (ending == "the object hidden") {
      target.Signal();
      QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::Lost, 3000);
      return ExpectOneStopEach(p, pan, tilt);
    }
    if (ending == "a panel button") {
      // Its start replaces the pan motion: no stop there; tilt stops once.
      p.Press(IDC_RIGHT);
      QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::None, 2000);
      QStringList frames = p.pty.TakeAll(300);
      p.Release(IDC_RIGHT);
      frames += p.pty.TakeFrames(1);
      QCOMPARE(frames.count(kPanStop), 1);  // the button's own
      QCOMPARE(frames.count(kTiltStop), int(tilt));
      QVERIFY(frames.contains(QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Right, 50))));
      return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(p.session->Follow().Current(), Following::State::None, 2000);
    // Let go beside the picture: where it was pressed, a press and a release are a
    // click, and a click aims (a pulse of its own with its own stop).
    if (ending == "a drag") QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(-5, -5));
    if (ending == "a click" || ending == "an aim") {
      // The aim's own pulses follow; the follow's stops come first, once each.
      QStringList frames = p.pty.TakeAll(50);
      QVERIFY2(frames.count(kPanStop) <= 1 && frames.count(kTiltStop) <= 1, qPrintable(frames.join(' ')));
      return;
    }
    ExpectOneStopEach(p, pan, tilt);
  }
};

QTEST_MAIN(FollowTest)
#include "follow_test.moc"
