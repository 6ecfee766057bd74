// Every motion that reaches the gimbal ends with its one stop, whatever the operator, the
// picture, the link or the network does: a seeded generator plays operator sequences
// across every source and every ending against the simulator's camera and Debian's
// ser2net, and the far end checks each start's stop and that nothing moves at the end.
// A failing seed prints itself; add it as a row.
#include "KillPid.h"
#include "Catalogue.h"
#include "GamepadSteering.h"
#include "Motion.h"
#include "Panel.h"
#include "Ser2net.h"
#include "SimWithVideo.h"
#include "VideoView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <array>
#include <csignal>
#include <cstdlib>
#include <random>

namespace {

// The gimbal's side: what moves after each frame, and every stop that ends nothing.
class FarEnd {
 public:
  void Feed(const QStringList& frames) {
    for (const QString& f : frames) {
      ++m_count;
      const zelk::FrameEntry* e = zelk::IdentifyFrame(f.toStdString());
      if (!e) continue;
      if (const auto m = zelk::StartedBy(e->id)) m_moving[static_cast<std::size_t>(zelk::Index(*m))] = true;
      if (const auto m = zelk::StoppedBy(e->id)) {
        bool& moving = m_moving[static_cast<std::size_t>(zelk::Index(*m))];
        if (!moving) m_faults << QStringLiteral("frame %1: a second stop of %2").arg(m_count).arg(zelk::MotionName(*m));
        moving = false;
      }
    }
  }
  QStringList Moving() const {
    QStringList still;
    for (zelk::Motion m : zelk::kAllMotions)
      if (m_moving[static_cast<std::size_t>(zelk::Index(m))]) still << zelk::MotionName(m);
    return still;
  }
  const QStringList& Faults() const { return m_faults; }
  int Count() const { return m_count; }

 private:
  std::array<bool, zelk::kMotions> m_moving{};
  QStringList m_faults;
  int m_count = 0;
};

const int kHoldButtons[] = {IDC_LEFT, IDC_RIGHT, IDC_UP, IDC_DOWN, IDC_ZOOM_IN, IDC_ZOOM_OUT, IDC_FOCUS_PLUS, IDC_FOCUS_MINUS};
const int kArrows[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
const GamepadAction kPadButtons[] = {GamepadAction::ZoomIn, GamepadAction::ZoomOut, GamepadAction::FocusPlus, GamepadAction::FocusMinus};

}  // namespace

class PromiseTest : public QObject {
  Q_OBJECT

 private slots:
  void everyStartEndsWithOneStop_data() {
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("steps");
    // Seeds that once failed stay here.
    QTest::addRow("seed 1") << 1u << 400;
    QTest::addRow("seed 7") << 7u << 400;
    const char* given = std::getenv("ZELK_PROMISE_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    const char* steps = std::getenv("ZELK_PROMISE_STEPS");
    QTest::addRow("random") << seed << (steps ? std::atoi(steps) : 2500);
  }

  void everyStartEndsWithOneStop() {
    QFETCH(unsigned, seed);
    QFETCH(int, steps);
    qInfo("seed %u (ZELK_PROMISE_SEED=%u)", seed, seed);  // said first: a hang or a failed wait prints no report
    std::mt19937 random(seed);
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // The window thread standing still is drawn apart, so that the seeds above still
    // play the steps they failed on.
    std::mt19937 stillRandom(seed ^ 0x5717u);

    Panel p(false, 0);
    // The line's own bound, short enough to stand still past a few times a run, long
    // enough that a sanitizer's slow turns seldom reach it (when they do, it is the
    // same promise, kept the same way).
    WriteSettings("[line]\ndead-man = 1000\n");
    p.LoadSettings();
    Ser2net server(p.pty.DevicePath(), true);
    LinkUrl(40, server.Url(true));
    p.OpenPort(40);
    QVERIFY(p.dlg->PortOpen());
    SimWithVideo sim(61);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    GamepadSteering* pad = p.dlg->Steering();

    FarEnd far;
    QStringList done;  // the steps so far, for the report
    int held = 0, key = 0, freezes = 0;
    QWidget* keyAt = nullptr;  // where the key went down; its release goes to the focus
    bool dragging = false;
    QPoint dragFrom;
    const auto picture = [&] { return view->Picture(); };
    const auto releaseHold = [&] {
      if (held) p.Release(std::exchange(held, 0));
    };
    const auto endDrag = [&] {
      if (dragging) QTest::mouseRelease(picture(), Qt::LeftButton, {}, dragFrom);
      dragging = false;
    };
    const auto endKey = [&] {
      if (key) QTest::keyRelease(keyAt, static_cast<Qt::Key>(std::exchange(key, 0)));
    };
    QElapsedTimer clock;
    clock.start();
    for (int step = 0; step < steps; ++step) {
      const bool open = p.dlg->PortOpen();
      const bool shown = view->isVisible();
      QString what;
      switch (pick(19)) {
        case 0:
          releaseHold();
          held = kHoldButtons[pick(8)];
          if (open) p.Press(held);
          else held = 0;
          what = QStringLiteral("hold %1").arg(held);
          break;
        case 1:
          what = QStringLiteral("release %1").arg(held);
          releaseHold();
          break;
        case 2:
          if (!shown || dragging) break;
          dragFrom = picture()->rect().center();
          QTest::mousePress(picture(), Qt::LeftButton, {}, dragFrom);
          dragging = true;
          what = QStringLiteral("drag press");
          break;
        case 3: {
          if (!dragging) break;
          const QPoint to = dragFrom + QPoint(pick(241) - 120, pick(161) - 80);
          QTest::mouseMove(picture(), to);
          what = QStringLiteral("drag to %1,%2").arg(to.x()).arg(to.y());
          break;
        }
        case 4:
          what = QStringLiteral("drag release");
          endDrag();
          break;
        case 5:
          if (!shown) break;
          endKey();
          key = kArrows[pick(4)];
          keyAt = picture();
          QTest::keyPress(keyAt, static_cast<Qt::Key>(key));
          what = QStringLiteral("key %1").arg(key);
          break;
        case 6:
          what = QStringLiteral("key up");
          endKey();
          break;
        case 7: {
          if (!shown) break;
          QWheelEvent wheel(QPointF(50, 50), picture()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, chance(50) ? 120 : -120),
                            Qt::NoButton, {}, Qt::NoScrollPhase, false);
          QApplication::sendEvent(picture(), &wheel);
          what = QStringLiteral("wheel");
          break;
        }
        case 8: {
          const double v = (pick(5) - 2) / 2.0;
          pad->OnAction(chance(50) ? GamepadAction::Pan : GamepadAction::Tilt, v);
          what = QStringLiteral("stick %1").arg(v);
          break;
        }
        case 9: {
          const bool down = chance(50);
          pad->OnAction(kPadButtons[pick(4)], down ? 1.0 : 0.0);
          what = QStringLiteral("pad button %1").arg(down);
          break;
        }
        case 10: {
          if (!shown || dragging || !chance(30)) break;
          const QRect r = picture()->PictureRect();
          if (r.isEmpty()) break;
          // A click aims there; a Shift+click follows what is there.
          const bool follow = chance(40);
          QTest::mouseClick(picture(), Qt::LeftButton, follow ? Qt::KeyboardModifiers(Qt::ShiftModifier) : Qt::KeyboardModifiers(),
                            r.topLeft() + QPoint(pick(r.width()), pick(r.height())));
          what = follow ? QStringLiteral("follow click") : QStringLiteral("aim click");
          break;
        }
        case 11:
          if (!chance(15)) break;
          if (shown) {
            dragging = false;
            key = 0;
            view->close();
            what = QStringLiteral("view closed");
          } else {
            p.dlg->OpenVideo();
            what = QStringLiteral("view opened");
          }
          break;
        case 12:
          if (!shown || !chance(10) || view->Source().HelperPid() <= 0) break;
          KillPid(view->Source().HelperPid());
          what = QStringLiteral("picture lost");
          break;
        case 13:
          if (!shown) break;
          QTest::keyClick(view, Qt::Key_Escape);
          what = QStringLiteral("Esc");
          break;
        case 14:
          if (!chance(open ? 5 : 60)) break;
          p.Button(IDC_OPEN_PORT)->click();
          what = open ? QStringLiteral("port closed") : QStringLiteral("port opened");
          break;
        case 16:
          // Typed in the address field, an arrow is the field's and never steers.
          if (!shown) break;
          endKey();
          key = kArrows[pick(4)];
          keyAt = view->AddressField();
          QTest::keyPress(keyAt, static_cast<Qt::Key>(key));
          what = QStringLiteral("key %1 in the address field").arg(key);
          break;
        case 17: {
          // Whatever takes the key's release away: the focus moved inside the view, or
          // the window deactivated (another window, a box, a menu).
          if (!shown || !key) break;
          const bool inside = chance(50);
          QFocusEvent out(QEvent::FocusOut, inside ? Qt::TabFocusReason : Qt::ActiveWindowFocusReason);
          QApplication::sendEvent(picture(), &out);
          keyAt = view->AddressField();
          what = inside ? QStringLiteral("focus moved mid-key") : QStringLiteral("window deactivated mid-key");
          break;
        }
        case 18:
          // The panel gone mid-motion, as its death would be to the line (its channel
          // closed): every held stop goes out; the window then knows its line as lost.
          if (!open || !p.dlg->TheLine().Ledger().Moving() || !chance(8)) break;
          TestPort().Orphan();
          p.dlg->Session().News().OnPortGivenUp(false);
          releaseHold();  // nothing more goes: the line that held it has gone
          endDrag();
          what = QStringLiteral("the panel gone");
          break;
        case 15:
          // The link frozen mid-motion and given up, then woken: a few a run, they are slow.
          // A link watches its server only while something moves, and a motion may end
          // meanwhile on its own (an aim, a wheel's pulse): its stop then waits in the
          // kernel for the server to wake, and the link is not given up.
          if (!open || freezes >= 2 || !p.dlg->TheLine().Ledger().Moving() || !chance(10)) break;
          ++freezes;
          server.Freeze(true);
          // Late or never, what moved and the steps before: said, for a run that fails.
          const auto ended = [&] { return !p.dlg->PortOpen() || !p.dlg->TheLine().Ledger().Moving(); };
          if (!QTest::qWaitFor(ended, 5000)) {
            QString moving;
            for (zelk::Motion m : zelk::kAllMotions) {
              const auto& st = p.dlg->TheLine().Ledger().State(m);
              if (st.moving) moving += QStringLiteral(" motion %1 by source %2%3").arg(int(m)).arg(int(st.source)).arg(st.pulse ? " (a pulse)" : "");
            }
            const bool late = QTest::qWaitFor(ended, 10000);
            const QString steps = done.mid(std::max<qsizetype>(0, done.size() - 12)).join(QStringLiteral("; "));
            QFAIL(qPrintable(QStringLiteral("a frozen server mid-motion was %1;%2 moving; seed %3; last steps: %4")
                                 .arg(late ? QStringLiteral("noticed late") : QStringLiteral("not noticed in 15 s"), moving)
                                 .arg(seed)
                                 .arg(steps)));
          }
          if (p.dlg->PortOpen() && !p.dlg->TheLine().Ledger().Moving()) {
            QTest::qWait(300);
            what = QStringLiteral("link frozen while a motion ended on its own, then woken");
          } else {
            what = QStringLiteral("link frozen and given up, then woken");
          }
          server.Freeze(false);
          break;
      }
      // The window thread stands still past the line's bound (a stuck paint, SIGSTOP)
      // mid-motion: the line stops what it holds itself; pulses end by their own time.
      if (p.dlg->PortOpen() && p.dlg->TheLine().Ledger().Moving() && std::uniform_int_distribution<int>(0, 199)(stillRandom) == 0) {
        QThread::msleep(static_cast<unsigned long>(TestPort().DeadManMs() + 300));
        what += what.isEmpty() ? QStringLiteral("the window stood still") : QStringLiteral(", then the window stood still");
      }
      if (!what.isEmpty()) done << QStringLiteral("%1: %2").arg(step).arg(what);
      QTest::qWait(1 + pick(20));
      far.Feed(p.pty.TakeNow());
      if (!far.Faults().isEmpty()) break;
    }
    // Everything let go; the view closed; whatever was under way ends.
    releaseHold();
    endDrag();
    endKey();
    pad->OnAction(GamepadAction::Pan, 0);
    pad->OnAction(GamepadAction::Tilt, 0);
    for (GamepadAction b : kPadButtons) pad->OnAction(b, 0);
    view->close();
    QTRY_VERIFY_WITH_TIMEOUT(!p.dlg->TheLine().Ledger().Moving(), 3000);
    far.Feed(p.pty.TakeAll(500));
    const QString report = QStringLiteral("seed %1 (ZELK_PROMISE_SEED=%1), %2 frames; last steps:\n%3")
                               .arg(seed)
                               .arg(far.Count())
                               .arg(done.mid(std::max(0, static_cast<int>(done.size()) - 25)).join(QLatin1Char('\n')));
    QVERIFY2(far.Faults().isEmpty(), qPrintable(far.Faults().join(QLatin1Char('\n')) + QLatin1Char('\n') + report));
    QVERIFY2(far.Moving().isEmpty(), qPrintable(QStringLiteral("still moving: ") + far.Moving().join(QLatin1Char(' ')) + QLatin1Char('\n') + report));
    const auto times = [&](const char* what) { return static_cast<int>(done.filter(QLatin1String(what)).size()); };
    qInfo("seed %u: %d steps, %.0f a second; %d frames at the far end; %d aims, %d follows, %d pictures lost, %d port closes, %d links frozen, "
          "%d panels gone, %d windows stood still",
          seed, steps, steps * 1000.0 / std::max<qint64>(1, clock.elapsed()), far.Count(), times("aim click"), times("follow click"), times("picture lost"),
          times("port closed"), times("frozen"), times("panel gone"), times("stood still"));
  }
};

QTEST_MAIN(PromiseTest)
#include "promise_test.moc"
