#include "DriftCorner.h"
#include "Panel.h"
#include "Reply.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QString R = QStringLiteral("#qjUG5rDRV00000");        // read
const QString PlusFirst = QStringLiteral("#qjUG5wDRV00000");
const QString PlusRepeat = QStringLiteral("#qjUG5wDRV10000");
const QString MinusFirst = QStringLiteral("#qjUG5wDRV20000");
const QString MinusRepeat = QStringLiteral("#qjUG5wDRV30000");

// Plays the gimbal for the drift reads: every read is answered at once with a
// drift-value reply while answering is on. Returns every frame seen, in order.
class Responder {
 public:
  explicit Responder(Panel& p) : m_p(p) { m_sinceReply.start(); }
  bool answering = true;
  std::int16_t value = 0;
  QStringList seen;

  void Run(int ms) {
    QElapsedTimer t;
    t.start();
    do {
      Serve();
      QTest::qWait(1);
    } while (t.elapsed() < ms);
    Serve();
  }
  // Until nothing more arrives for a while.
  void Settle() {
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 150) {
      if (Serve()) quiet.restart();
      QTest::qWait(2);
    }
  }
  void ReplyOnce() { m_p.Reply(zelk::DriftValueReply(value)); }

 private:
  bool Serve() {
    const QStringList frames = m_p.pty.TakeNow();
    for (const QString& f : frames) {
      seen << f;
      if (f == R && answering) ++m_owed;
    }
    // One reply at a time, as a gimbal on a real line would: two replies in one block
    // are not recognised.
    if (m_owed > 0 && m_sinceReply.elapsed() >= 3) {
      --m_owed;
      ReplyOnce();
      m_sinceReply.restart();
    }
    return !frames.isEmpty() || m_owed > 0;
  }
  Panel& m_p;
  int m_owed = 0;
  QElapsedTimer m_sinceReply;
};

}  // namespace

class DriftTest : public QObject {
  Q_OBJECT

 private slots:
  void aHoldWithPollingOnStepsEveryTick() {
    Panel p;
    p.dlg->Drift().DriveTimersByHand();
    p.Button(IDC_DRIFT_POLLING)->click();
    Responder gimbal(p);
    p.Press(IDC_DRIFT_PLUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{R, PlusFirst, R}));
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), kHoldFirstTickMs);
    for (int tick = 0; tick < 5; ++tick) {
      gimbal.seen.clear();
      p.dlg->Drift().Tick(TIMER_DRIFT_PLUS);
      QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), kHoldRepeatMs);
      gimbal.Settle();
      QCOMPARE(gimbal.seen, (QStringList{R, PlusRepeat, R}));  // every step is followed by a read
    }
    gimbal.seen.clear();
    p.dlg->Drift().Tick(TIMER_DRIFT_POLL);  // the poll between ticks is a read only
    gimbal.Settle();
    QCOMPARE(gimbal.seen, QStringList{R});
    gimbal.seen.clear();
    p.Release(IDC_DRIFT_PLUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen, QStringList{R});
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), 0);
  }

  void aHoldWithPollingOffStepsOnce() {
    Panel p;
    p.dlg->Drift().DriveTimersByHand();
    Responder gimbal(p);
    p.Press(IDC_DRIFT_MINUS);
    gimbal.Settle();
    for (int tick = 0; tick < 3; ++tick) p.dlg->Drift().Tick(TIMER_DRIFT_MINUS);
    p.dlg->Drift().Tick(TIMER_DRIFT_POLL);
    gimbal.Settle();
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_MINUS), kHoldFirstTickMs);  // the ticks do nothing, not even speed up
    p.Release(IDC_DRIFT_MINUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{R, MinusFirst, R, R}));
  }

  void theTimersTickOnTheirOwn() {
    // The same hold on the real timers: the first tick after 600 ms, then every 200.
    Panel p;
    p.Button(IDC_DRIFT_POLLING)->click();
    Responder gimbal(p);
    p.Press(IDC_DRIFT_PLUS);
    QElapsedTimer t;
    t.start();
    while (!gimbal.seen.contains(PlusRepeat) && t.elapsed() < 5000) gimbal.Run(50);
    p.Release(IDC_DRIFT_PLUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen.mid(0, 3), (QStringList{R, PlusFirst, R}));
    QVERIFY2(gimbal.seen.contains(PlusRepeat), qPrintable(gimbal.seen.join(QLatin1Char(' '))));
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), 0);
  }

  void aShortClickStepsOnce_data() {
    QTest::addColumn<bool>("polling");
    QTest::addRow("polling off") << false;
    QTest::addRow("polling on") << true;
  }
  void aShortClickStepsOnce() {
    QFETCH(bool, polling);
    Panel p;
    if (polling) p.Button(IDC_DRIFT_POLLING)->click();
    Responder gimbal(p);
    p.Click(IDC_DRIFT_PLUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen.count(PlusFirst), 1);
    QCOMPARE(gimbal.seen.count(PlusRepeat), 0);
    QCOMPARE(gimbal.seen.first(), R);
  }

  void requestsWaitForAReply() {
    Panel p;
    p.dlg->Drift().DriveTimersByHand();
    Responder gimbal(p);
    gimbal.answering = false;
    // "+" pressed and released, then "-" pressed, all before any reply.
    p.Press(IDC_DRIFT_PLUS);
    p.Release(IDC_DRIFT_PLUS);
    p.Press(IDC_DRIFT_MINUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{R, R, R}));
    gimbal.seen.clear();
    gimbal.ReplyOnce();  // the first reply serves only the drift + first step
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{PlusFirst, R}));
    gimbal.seen.clear();
    gimbal.ReplyOnce();
    gimbal.Settle();
    QVERIFY(gimbal.seen.isEmpty());
    // A held "-" still repeats at the ticks.
    p.Button(IDC_DRIFT_POLLING)->click();
    p.dlg->Drift().Tick(TIMER_DRIFT_MINUS);
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_MINUS), kHoldRepeatMs);
    gimbal.ReplyOnce();
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{R, MinusRepeat, R}));
    p.Release(IDC_DRIFT_MINUS);
    gimbal.Settle();
  }

  void pollingTurnedOffAndOnDuringAHold() {
    Panel p;
    p.dlg->Drift().DriveTimersByHand();
    Responder gimbal(p);
    p.Press(IDC_DRIFT_PLUS);
    gimbal.Settle();
    gimbal.seen.clear();
    p.dlg->Drift().Tick(TIMER_DRIFT_PLUS);  // polling off: nothing at all
    gimbal.Settle();
    QVERIFY(gimbal.seen.isEmpty());
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), kHoldFirstTickMs);
    p.Button(IDC_DRIFT_POLLING)->click();  // on: the next tick repeats and speeds the timer up
    p.dlg->Drift().Tick(TIMER_DRIFT_PLUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{R, PlusRepeat, R}));
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), kHoldRepeatMs);
    gimbal.seen.clear();
    p.Button(IDC_DRIFT_POLLING)->click();  // off again: the repeats stop at once
    p.dlg->Drift().Tick(TIMER_DRIFT_PLUS);
    gimbal.Settle();
    QVERIFY(gimbal.seen.isEmpty());
    p.Release(IDC_DRIFT_PLUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen, QStringList{R});
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), 0);
  }

  void aPressWhileARepeatWaitsSendsTheFirstStep() {
    Panel p;
    p.dlg->Drift().DriveTimersByHand();
    Responder gimbal(p);
    gimbal.answering = false;
    p.Button(IDC_DRIFT_POLLING)->click();
    p.Press(IDC_DRIFT_PLUS);
    p.dlg->Drift().Tick(TIMER_DRIFT_PLUS);
    p.Release(IDC_DRIFT_PLUS);
    p.Press(IDC_DRIFT_PLUS);
    gimbal.Settle();
    gimbal.seen.clear();
    gimbal.ReplyOnce();
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{PlusFirst, R}));
    p.Release(IDC_DRIFT_PLUS);
  }

  void theValueIsShown_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("shown");
    for (const int v : {-100, 400, -32768, 32767, 0}) QTest::addRow("%d", v) << v << QString::number(v);
  }
  void theValueIsShown() {
    QFETCH(int, value);
    QFETCH(QString, shown);
    Panel p;
    p.Reply(zelk::DriftValueReply(static_cast<std::int16_t>(value)));
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), shown);
    QCOMPARE(int(p.dlg->Drift().Value()), value);
  }

  void aReplyInTwoPiecesIsJoined() {
    Panel p;
    const std::string reply = zelk::DriftValueReply(1234);
    p.Reply(reply.substr(0, 7));
    QTest::qWait(30);
    p.Reply(reply.substr(7));
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("1234"));
  }

  void theToggleAndThePoll() {
    Panel p;
    QCOMPARE(p.Text(IDC_DRIFT_POLLING), QStringLiteral("开启查询漂移值"));
    p.Button(IDC_DRIFT_POLLING)->click();
    QVERIFY(p.dlg->Drift().Polling());
    QCOMPARE(p.Text(IDC_DRIFT_POLLING), QStringLiteral("关闭查询漂移值"));
    QCOMPARE(p.pty.TakeFrames(1, 1500), QStringList{R});  // the once-a-second poll
    p.Button(IDC_DRIFT_POLLING)->click();
    QVERIFY(!p.dlg->Drift().Polling());
    QCOMPARE(p.Text(IDC_DRIFT_POLLING), QStringLiteral("开启查询漂移值"));
    p.pty.TakeAll();
    p.dlg->Drift().Tick(TIMER_DRIFT_POLL);
    QVERIFY(p.pty.TakeAll().isEmpty());
  }

  void thePollComesAFullSecondAfterARestart() {
    // A restart moves the next poll to 1000 ms later; a coarse timer fires up to 5 %
    // early or late, wherever its boundary falls, so over six restarts it comes more
    // than 10 ms early at least once. Only the early side is a fault: a busy machine
    // (or a sanitizer) may be late.
    Panel p;
    p.Button(IDC_DRIFT_POLLING)->click();
    QCOMPARE(p.pty.TakeFrames(1, 1500), QStringList{R});
    for (int round = 0; round < 6; ++round) {
      QElapsedTimer t;
      p.Button(IDC_LOCK)->click();  // 锁头 restarts the poll
      t.start();
      QCOMPARE(p.pty.TakeFrames(1, 1500), QStringList{QStringLiteral("#QJUG2wPTZ06")});
      QCOMPARE(p.pty.TakeFrames(1, 1500), QStringList{R});
      QVERIFY2(t.elapsed() >= 990, qPrintable(QString::number(t.elapsed())));
    }
  }

  void aDriftHoldCutShortIsEnded() {
    Panel p;
    Responder gimbal(p);
    p.Button(IDC_DRIFT_POLLING)->click();
    p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("x"));
    p.Press(IDC_DRIFT_PLUS);
    gimbal.Settle();
    p.Button(IDC_SET_THRESHOLD)->click();  // a box opens while the button is held
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_PLUS), 0);
    gimbal.Settle();
    p.Release(IDC_DRIFT_PLUS);
    gimbal.Settle();
    QCOMPARE(gimbal.seen, (QStringList{R, PlusFirst, R, R}));
  }
};

QTEST_MAIN(DriftTest)
#include "drift_test.moc"
