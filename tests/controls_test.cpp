#include "Panel.h"
#include "TableRow.h"
#include "ZELKApp.h"

#include <QMenu>
#include <QTest>
#include <cstring>

namespace {
struct HoldCase {
  const char* name;
  int button;
  const char* speed;
  const char* press;    // frame text without the checksum
  const char* release;
};
}  // namespace

namespace {
// A left-button event as the display server delivers it, with its time.
void Mouse(QWidget* w, QEvent::Type type, quint64 time) {
  const QPointF at(5, 5);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, {});
  e.setTimestamp(time);
  QApplication::sendEvent(w, &e);
}
}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void holdButtonsSendStartAndReleaseFrames() {
    const HoldCase cases[] = {
        {"up 10", 1021, "10", "#QJUG2wGSPF6", "#QJUG2wPTZ00"},
        {"down 10", 1022, "10", "#QJUG2wGSP0A", "#QJUG2wPTZ00"},
        {"left 10", 1023, "10", "#QJUG2wGSYF6", "#QJUG2wGSY00"},
        {"right 10", 1024, "10", "#QJUG2wGSY0A", "#QJUG2wGSY00"},
        {"up default 50", 1021, nullptr, "#QJUG2wGSPCE", "#QJUG2wPTZ00"},
        {"down default 50", 1022, nullptr, "#QJUG2wGSP32", "#QJUG2wPTZ00"},
        {"up 0", 1021, "0", "#QJUG2wGSP00", "#QJUG2wPTZ00"},
        {"down 0", 1022, "0", "#QJUG2wGSP00", "#QJUG2wPTZ00"},
        {"left 0", 1023, "0", "#QJUG2wGSY00", "#QJUG2wGSY00"},
        {"up 120", 1021, "120", "#QJUG2wGSP88", "#QJUG2wPTZ00"},
        {"right 120", 1024, "120", "#QJUG2wGSY78", "#QJUG2wGSY00"},
        {"left 300", 1023, "300", "#QJUG2wGSYD4", "#QJUG2wGSY00"},
        {"down 300", 1022, "300", "#QJUG2wGSP2C", "#QJUG2wPTZ00"},
        {"up -10", 1021, "-10", "#QJUG2wGSP0A", "#QJUG2wPTZ00"},
        {"right -10", 1024, "-10", "#QJUG2wGSYF6", "#QJUG2wGSY00"},
        {"down 12abc", 1022, "12abc", "#QJUG2wGSP0C", "#QJUG2wPTZ00"},
        {"up empty", 1021, "", "#QJUG2wGSP00", "#QJUG2wPTZ00"},
        {"right letters", 1024, "fast", "#QJUG2wGSY00", "#QJUG2wGSY00"},
        {"down blanks and sign", 1022, "  +7", "#QJUG2wGSP07", "#QJUG2wPTZ00"},
        {"up huge", 1021, "99999999999", "#QJUG2wGSP01", "#QJUG2wPTZ00"},
        {"right huge", 1024, "99999999999", "#QJUG2wGSYFF", "#QJUG2wGSY00"},
        {"zoom in", 1026, nullptr, "#QJUM2wZMC02", "#QJUM2wZMC00"},
        {"zoom out", 1027, nullptr, "#QJUM2wZMC01", "#QJUM2wZMC00"},
        {"focus plus", 1028, nullptr, "#QJUM2wFCC01", "#QJUM2wFCC00"},
        {"focus minus", 1029, nullptr, "#QJUM2wFCC02", "#QJUM2wFCC00"},
    };
    Panel p;
    for (const HoldCase& c : cases) {
      const TableRow row(c.name);
      if (c.speed) p.Combo(1043)->setEditText(QString::fromLatin1(c.speed));
      p.Press(c.button);
      p.Release(c.button);
      QCOMPARE(p.pty.TakeFrames(2), (QStringList{c.press, c.release}));
      p.Combo(1043)->setCurrentIndex(50);
    }
    QVERIFY(p.pty.TakeAll().isEmpty());
    // The bytes themselves, checksum included, once.
    p.Combo(1043)->setEditText(QStringLiteral("10"));
    p.Press(1021);
    QCOMPARE(p.pty.ReadBytes(14), QByteArray("#QJUG2wGSPF669"));
  }

  void sendFrameWritesTextAndChecksumOnly() {
    Panel p;
    const std::pair<const char*, const char*> cases[] = {
        {"#QJUG2wPTZ05", "#QJUG2wPTZ0566"}, {"#qjUD3wDZM00A", "#qjUD3wDZM00ACD"},
        {"#qjUG5rDRV00000", "#qjUG5rDRV000001D"}, {"#qjUG0wVER", "#qjUG0wVER2E"},
    };
    QByteArray expected;
    for (const auto& [text, wire] : cases) {
      const TableRow row(text);
      char buffer[32];
      std::memset(buffer, '~', sizeof buffer);
      const int n = static_cast<int>(std::strlen(text));
      std::memcpy(buffer, text, static_cast<size_t>(n));
      CZELKDlg::SendFrame(buffer, static_cast<signed char>(n));
      QCOMPARE(QByteArray(buffer, n + 2), QByteArray(wire));
      QCOMPARE(buffer[n + 2], '~');  // nothing behind the checksum
      expected += wire;
    }
    QCOMPARE(p.pty.ReadBytes(static_cast<int>(expected.size())), expected);
    QTest::qWait(20);
    QVERIFY(p.pty.ReadNow().isEmpty());  // nothing between or after the frames
    QCOMPARE(CZELKDlg::HexDigit(11), 'B');
  }

  void onlyTheLeftButtonsPressAndItsReleaseCount() {
    Panel p;
    p.Press(1024, Qt::RightButton);
    p.Release(1024, Qt::RightButton);
    QVERIFY(p.pty.TakeAll().isEmpty());

    // A double click: the second press sends nothing, its release sends the release again.
    // Qt delivers the second press as a press and, at once, a double-click event.
    QWidget* left = p.dlg->Control(1023);
    quint64 t = QTest::lastMouseTimestamp + 10000;
    Mouse(left, QEvent::MouseButtonPress, t);
    Mouse(left, QEvent::MouseButtonRelease, t + 40);
    Mouse(left, QEvent::MouseButtonPress, t + 90);
    Mouse(left, QEvent::MouseButtonDblClick, t + 90);
    Mouse(left, QEvent::MouseButtonRelease, t + 130);
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUG2wGSYCE", "#QJUG2wGSY00", "#QJUG2wGSY00"}));

    // The release goes to the pressed button wherever the pointer is.
    p.Press(1022);
    QTest::mouseRelease(p.dlg->Control(1022), Qt::LeftButton, {}, QPoint(-40, -40));
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSP32", "#QJUG2wPTZ00"}));

    // The keyboard never moves the gimbal.
    p.dlg->Control(1021)->setFocus();
    QTest::keyClick(p.dlg->Control(1021), Qt::Key_Space);
    QTest::keyClick(p.dlg->Control(1021), Qt::Key_Return);
    QVERIFY(p.pty.TakeAll().isEmpty());
  }

  void aDoubleClickCountsOnlyOnOneControl() {
    // Qt raises a double-click event for a quick second press near the first one,
    // whatever had the first: a click on the touching 回中, on 校漂保存, or on free space.
    // X11 sends the second press as the double-click event alone; other platforms
    // send a press and the double-click event right behind it. Both are played.
    struct Case { const char* name; int first; int then; QStringList frames; };
    const Case cases[] = {
        {"centre, then right", 1025, 1024, {"#QJUG2wPTZ05", "#QJUG2wGSY32", "#QJUG2wGSY00"}},
        {"drift save, then drift plus", 1060, 1056, {"#qjUG5rDRV10000", "#qjUG5rDRV00000", "#qjUG5rDRV00000"}},
        {"free space, then up", 0, 1021, {"#QJUG2wGSPCE", "#QJUG2wPTZ00"}},
        {"label, then zoom", 1051, 1026, {"#QJUM2wZMC02", "#QJUM2wZMC00"}},
        {"the same button twice", 1023, 1023, {"#QJUG2wGSYCE", "#QJUG2wGSY00", "#QJUG2wGSY00"}},
    };
    for (const bool pressToo : {false, true}) {
      for (const Case& c : cases) {
        Panel p;
        QWidget* first = c.first ? p.dlg->Control(c.first) : p.dlg.get();
        QWidget* then = p.dlg->Control(c.then);
        const quint64 t = QTest::lastMouseTimestamp + 10000;
        Mouse(first, QEvent::MouseButtonPress, t);
        Mouse(first, QEvent::MouseButtonRelease, t + 30);
        if (pressToo) Mouse(then, QEvent::MouseButtonPress, t + 110);
        Mouse(then, QEvent::MouseButtonDblClick, t + 110);
        Mouse(then, QEvent::MouseButtonRelease, t + 200);
        QTest::lastMouseTimestamp = static_cast<int>(t + 10000);
        const QStringList got = p.pty.TakeAll();
        QVERIFY2(got == c.frames, qPrintable(QStringLiteral("%1 (%2): %3").arg(QLatin1String(c.name))
                                                 .arg(pressToo ? "press and double click" : "double click alone")
                                                 .arg(got.join(' '))));
      }
    }
    // A third quick press is a press again.
    Panel p;
    QWidget* up = p.dlg->Control(1021);
    const quint64 t = QTest::lastMouseTimestamp + 10000;
    Mouse(up, QEvent::MouseButtonPress, t);
    Mouse(up, QEvent::MouseButtonRelease, t + 30);
    Mouse(up, QEvent::MouseButtonDblClick, t + 100);
    Mouse(up, QEvent::MouseButtonRelease, t + 130);
    Mouse(up, QEvent::MouseButtonPress, t + 200);
    Mouse(up, QEvent::MouseButtonRelease, t + 230);
    QTest::lastMouseTimestamp = static_cast<int>(t + 10000);
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUG2wGSPCE", "#QJUG2wPTZ00", "#QJUG2wPTZ00", "#QJUG2wGSPCE", "#QJUG2wPTZ00"}));
  }

  void clickButtonsSendTheirFrameEachClick() {
    const std::pair<int, const char*> cases[] = {
        {1025, "#QJUG2wPTZ05"}, {1044, "#QJUG2wPTZ07"}, {1045, "#QJUG2wPTZ06"}, {1030, "#QJUD2wCAP01"},
        {1031, "#QJUD2wREC0A"}, {1032, "#QJUD2wPIP0A"}, {1033, "#QJUD2wIMG0A"}, {1054, "#QJUD2wIRC0A"},
        {1034, "#qjUD3wDZM00A"}, {1035, "#qjUD3wDZM00B"}, {1037, "#QJUD2wMNU01"}, {1038, "#QJUD2wMNU02"},
        {1039, "#QJUD2wMNU03"}, {1040, "#QJUD2wMNU04"}, {1041, "#QJUD2wMNU05"}, {1055, "#QJUD2wMNU06"},
        {1060, "#qjUG5rDRV10000"}, {1061, "#qjUG2wPTZ09"},
    };
    Panel p;
    for (const auto& [id, frame] : cases) {
      const TableRow row(QString::number(id));
      p.Click(id);
      p.Click(id);
      QCOMPARE(p.pty.TakeFrames(2), (QStringList{frame, frame}));
    }
    // Nothing else sends: the port corner, the language and the polling toggle.
    p.Button(1042)->click();
    p.Button(1046)->click();
    p.Button(1086)->click();
    p.Button(1086)->click();
    QVERIFY(p.pty.TakeAll().isEmpty());
  }

  void withThePortClosedNothingGoesOutLater() {
    Panel p(false);
    p.Press(1021);
    p.Release(1021);
    p.Click(1030);  // a photo clicked while closed must not fire on the next open
    p.Click(1061);
    p.Open();
    QVERIFY(p.pty.TakeAll(300).isEmpty());
    p.Click(1030);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUD2wCAP01"});
  }

  void aHoldCutShortIsReleasedOnce() {
    Panel p;
    // A box opens while the button is held (here the threshold field's message).
    p.Edit(1017)->setText(QStringLiteral("x"));
    p.Press(1024);
    p.Button(1067)->click();
    QCOMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
    p.Release(1024);
    QVERIFY(p.pty.TakeAll().isEmpty());

    // The window loses activation.
    p.Press(1026);
    QEvent deactivate(QEvent::ActivationChange);
    QApplication::sendEvent(p.dlg.get(), &deactivate);
    p.Release(1026);
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUM2wZMC02", "#QJUM2wZMC00"}));

    // The button is disabled under the pointer.
    p.Press(1028);
    p.Button(1028)->setEnabled(false);
    p.Button(1028)->setEnabled(true);
    p.Release(1028);
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUM2wFCC01", "#QJUM2wFCC00"}));

    // A popup opens (a menu, a list's drop-down, a tooltip): it takes the mouse.
    p.Press(1021);
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    menu.popup(QPoint(0, 0));
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSPCE", "#QJUG2wPTZ00"}));
    menu.close();
    p.Release(1021);

    // Another widget takes the mouse, or the release reaches another widget.
    p.Press(1027);
    p.Button(1025)->grabMouse();
    QCoreApplication::sendPostedEvents();
    p.Button(1025)->releaseMouse();
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUM2wZMC01", "#QJUM2wZMC00"}));
    p.Release(1027);
    p.Press(1029);
    QTest::mouseRelease(p.dlg.get(), Qt::LeftButton, {}, QPoint(420, 330));
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUM2wFCC02", "#QJUM2wFCC00"}));
    p.Release(1029);
    QVERIFY(p.pty.TakeAll().isEmpty());

    // A normal hold afterwards is untouched.
    p.Press(1024);
    p.Release(1024);
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
  }

  void tenThousandHoldsArriveWhole() {
    Panel p;
    const int cycles = 10000;
    for (int i = 0; i < cycles; ++i) {
      p.Press(1023);
      p.Release(1023);
    }
    const QStringList frames = p.pty.TakeFrames(2 * cycles, 30000);
    QCOMPARE(frames.size(), 2 * cycles);
    for (int i = 0; i < cycles; ++i) {
      QCOMPARE(frames[2 * i], QStringLiteral("#QJUG2wGSYCE"));
      QCOMPARE(frames[2 * i + 1], QStringLiteral("#QJUG2wGSY00"));
    }
    QVERIFY(p.pty.TakeAll().isEmpty());
  }
};

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
