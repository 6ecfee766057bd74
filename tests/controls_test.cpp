/*
 * Plays mouse and keyboard input at the panel's controls and compares the frames that come out at
 * the far end of its serial line. A held button gives a start frame on the press and a stop frame
 * on the release, a click button one frame per click, and the tests pin down when a frame must be
 * missing, repeated or sent early. Slots ending in _data fill the rows that the slot of the same
 * name fetches. Input goes through Panel's helpers, or through Mouse where the exact event type
 * and time matter. Frames are compared without their checksum, except where raw bytes are read.
 */
#include "Panel.h"
#include "ZELKApp.h"

#include <QMenu>
#include <QTest>
#include <cstring>

namespace {
// A left-button event as the display server delivers it, with its time.
void Mouse(QWidget* w, QEvent::Type type, quint64 time) {
  const QPointF at(5, 5);
  // Qt reports the buttons still down after the event, so a release carries none although the left
  // button caused it.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, {});
  // The time is set by hand so that a test can script how quickly two presses follow each other.
  // It also lets a press and its double-click event carry the same instant.
  e.setTimestamp(time);
  QApplication::sendEvent(w, &e);
}
}  // namespace

// Each test, and each data row, builds its own Panel, so no held button or open port carries over.
// What the tests do share is QTest::lastMouseTimestamp, a static that keeps growing across them.
class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // A press whose frame is its own release's (a pan at speed 0) sends it once.
  void holdButtonsSendStartAndReleaseFrames_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("speed");  // typed into the speed list; null: the default 50
    QTest::addColumn<QString>("press");  // frame texts without the checksum
    QTest::addColumn<QString>("release");
    // The last two digits are the speed as one signed byte in hex. Down and right send it as
    // typed, up and left negated: 10 gives 0A or F6 (256 - 10 = 246). Tilt also stops with a
    // different command (PTZ00) from the one that starts it (GSP), while pan starts and stops with
    // GSY.
    QTest::addRow("up 10") << int(IDC_UP) << QStringLiteral("10") << QStringLiteral("#QJUG2wGSPF6") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("down 10") << int(IDC_DOWN) << QStringLiteral("10") << QStringLiteral("#QJUG2wGSP0A") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("left 10") << int(IDC_LEFT) << QStringLiteral("10") << QStringLiteral("#QJUG2wGSYF6") << QStringLiteral("#QJUG2wGSY00");
    QTest::addRow("right 10") << int(IDC_RIGHT) << QStringLiteral("10") << QStringLiteral("#QJUG2wGSY0A") << QStringLiteral("#QJUG2wGSY00");
    QTest::addRow("up default 50") << int(IDC_UP) << QString() << QStringLiteral("#QJUG2wGSPCE") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("down default 50") << int(IDC_DOWN) << QString() << QStringLiteral("#QJUG2wGSP32") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("up 0") << int(IDC_UP) << QStringLiteral("0") << QStringLiteral("#QJUG2wGSP00") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("down 0") << int(IDC_DOWN) << QStringLiteral("0") << QStringLiteral("#QJUG2wGSP00") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("left 0") << int(IDC_LEFT) << QStringLiteral("0") << QStringLiteral("#QJUG2wGSY00") << QStringLiteral("#QJUG2wGSY00");
    QTest::addRow("up 120") << int(IDC_UP) << QStringLiteral("120") << QStringLiteral("#QJUG2wGSP88") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("right 120") << int(IDC_RIGHT) << QStringLiteral("120") << QStringLiteral("#QJUG2wGSY78") << QStringLiteral("#QJUG2wGSY00");
    // Speeds are not clamped; only the low byte goes out. For 300 to the left, -300 + 512 = 212 =
    // D4, and 300 down is 300 - 256 = 44 = 2C.
    QTest::addRow("left 300") << int(IDC_LEFT) << QStringLiteral("300") << QStringLiteral("#QJUG2wGSYD4") << QStringLiteral("#QJUG2wGSY00");
    QTest::addRow("down 300") << int(IDC_DOWN) << QStringLiteral("300") << QStringLiteral("#QJUG2wGSP2C") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("up -10") << int(IDC_UP) << QStringLiteral("-10") << QStringLiteral("#QJUG2wGSP0A") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("right -10") << int(IDC_RIGHT) << QStringLiteral("-10") << QStringLiteral("#QJUG2wGSYF6") << QStringLiteral("#QJUG2wGSY00");
    // Digits are read up to the first other character, so 12abc counts as 12 = 0C. Text that
    // starts with letters counts as 0, and leading blanks and a plus sign are accepted.
    QTest::addRow("down 12abc") << int(IDC_DOWN) << QStringLiteral("12abc") << QStringLiteral("#QJUG2wGSP0C") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("up empty") << int(IDC_UP) << QStringLiteral("") << QStringLiteral("#QJUG2wGSP00") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("right letters") << int(IDC_RIGHT) << QStringLiteral("fast") << QStringLiteral("#QJUG2wGSY00") << QStringLiteral("#QJUG2wGSY00");
    QTest::addRow("down blanks and sign") << int(IDC_DOWN) << QStringLiteral("  +7") << QStringLiteral("#QJUG2wGSP07") << QStringLiteral("#QJUG2wPTZ00");
    // The number does not fit an int, and what is left of it has the low byte FF, which is -1.
    // Right sends it as it is, and up sends it negated as 01.
    QTest::addRow("up huge") << int(IDC_UP) << QStringLiteral("99999999999") << QStringLiteral("#QJUG2wGSP01") << QStringLiteral("#QJUG2wPTZ00");
    QTest::addRow("right huge") << int(IDC_RIGHT) << QStringLiteral("99999999999") << QStringLiteral("#QJUG2wGSYFF") << QStringLiteral("#QJUG2wGSY00");
    // Zoom and focus do not use the speed: their frames carry a fixed code per direction, and both
    // directions share one stop.
    QTest::addRow("zoom in") << int(IDC_ZOOM_IN) << QString() << QStringLiteral("#QJUM2wZMC02") << QStringLiteral("#QJUM2wZMC00");
    QTest::addRow("zoom out") << int(IDC_ZOOM_OUT) << QString() << QStringLiteral("#QJUM2wZMC01") << QStringLiteral("#QJUM2wZMC00");
    QTest::addRow("focus plus") << int(IDC_FOCUS_PLUS) << QString() << QStringLiteral("#QJUM2wFCC01") << QStringLiteral("#QJUM2wFCC00");
    QTest::addRow("focus minus") << int(IDC_FOCUS_MINUS) << QString() << QStringLiteral("#QJUM2wFCC02") << QStringLiteral("#QJUM2wFCC00");
  }
  void holdButtonsSendStartAndReleaseFrames() {
    QFETCH(int, button);
    QFETCH(QString, speed);
    QFETCH(QString, press);
    QFETCH(QString, release);
    Panel p;
    // Tests for null, not for empty: a null speed leaves the list at its default, while any other
    // text is typed in.
    if (!speed.isNull()) p.Combo(IDC_SPEED_LIST)->setEditText(speed);
    p.Press(button);
    p.Release(button);
    // Holds for "left 0" and "right letters", where both frames are GSY00. "up 0" still sends two,
    // because GSP00 differs from the tilt stop PTZ00.
    if (press == release)
      QCOMPARE(p.pty.TakeFrames(1), QStringList{press});
    else
      QCOMPARE(p.pty.TakeFrames(2), (QStringList{press, release}));
    // TakeFrames stops at the count it was asked for, so this catches a surplus frame behind the
    // expected ones.
    QVERIFY(p.pty.TakeAll(50).isEmpty());
  }

  void theStartFrameOnTheWire() {
    Panel p;
    p.Combo(IDC_SPEED_LIST)->setEditText(QStringLiteral("10"));
    p.Press(IDC_UP);
    // Twelve characters of text and two of checksum. The checksum is the low byte of the sum of
    // the character codes, in upper-case hex: here the sum is 0x369, so 69.
    QCOMPARE(p.pty.ReadBytes(14), QByteArray("#QJUG2wGSPF669"));
  }

  void sendFrameWritesTextAndChecksumOnly_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("wire");
    // The same sum over other lengths: this text adds up to 0x366, the digital zoom one to 0x3CD.
    QTest::addRow("centre") << QByteArray("#QJUG2wPTZ05") << QByteArray("#QJUG2wPTZ0566");
    QTest::addRow("digital zoom") << QByteArray("#qjUD3wDZM00A") << QByteArray("#qjUD3wDZM00ACD");
    QTest::addRow("drift value read") << QByteArray("#qjUG5rDRV00000") << QByteArray("#qjUG5rDRV000001D");
    QTest::addRow("empty version") << QByteArray("#qjUG0wVER") << QByteArray("#qjUG0wVER2E");
  }
  void sendFrameWritesTextAndChecksumOnly() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, wire);
    Panel p;
    // SendFrame writes the checksum into the caller's own buffer behind the text, so the buffer
    // needs two bytes more than the text. The longest row takes 15 + 2 = 17 of the 32. The '~'
    // filler, which no row contains, shows how far the writing went.
    char buffer[32];
    std::memset(buffer, '~', sizeof buffer);
    const int n = static_cast<int>(text.size());
    std::memcpy(buffer, text.constData(), static_cast<size_t>(n));
    p.dlg->SendFrame(buffer, static_cast<signed char>(n));
    QCOMPARE(QByteArray(buffer, n + 2), wire);
    QCOMPARE(buffer[n + 2], '~');  // nothing behind the checksum
    QCOMPARE(p.pty.ReadBytes(static_cast<int>(wire.size())), wire);
    // Runs the event loop for a moment, so that a late byte would have arrived before the line is
    // read again.
    QTest::qWait(20);
    QVERIFY(p.pty.ReadNow().isEmpty());  // nothing after the frame
    QCOMPARE(CZELKDlg::HexDigit(11), 'B');
  }

  void onlyTheLeftButtonsPressAndItsReleaseCount() {
    Panel p;
    p.Press(IDC_RIGHT, Qt::RightButton);
    p.Release(IDC_RIGHT, Qt::RightButton);
    QVERIFY(p.pty.TakeAll().isEmpty());

    // A double click: the second press sends nothing, its release sends the release again.
    // Qt delivers the second press as a press and, at once, a double-click event.
    QWidget* left = p.dlg->Control(IDC_LEFT);
    // Starts well after any time QTest has used, so the scripted events cannot be taken for the
    // second half of an earlier click.
    quint64 t = QTest::lastMouseTimestamp + 10000;
    Mouse(left, QEvent::MouseButtonPress, t);
    Mouse(left, QEvent::MouseButtonRelease, t + 40);
    Mouse(left, QEvent::MouseButtonPress, t + 90);
    Mouse(left, QEvent::MouseButtonDblClick, t + 90);
    Mouse(left, QEvent::MouseButtonRelease, t + 130);
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUG2wGSYCE", "#QJUG2wGSY00", "#QJUG2wGSY00"}));

    // The release goes to the pressed button wherever the pointer is.
    p.Press(IDC_DOWN);
    QTest::mouseRelease(p.dlg->Control(IDC_DOWN), Qt::LeftButton, {}, QPoint(-40, -40));
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSP32", "#QJUG2wPTZ00"}));

    // The keyboard never moves the gimbal.
    p.dlg->Control(IDC_UP)->setFocus();
    // Space is the key that presses a focused Qt button, so without a guard in the panel it would
    // start a tilt.
    QTest::keyClick(p.dlg->Control(IDC_UP), Qt::Key_Space);
    QTest::keyClick(p.dlg->Control(IDC_UP), Qt::Key_Return);
    QVERIFY(p.pty.TakeAll().isEmpty());
  }

  void aDoubleClickCountsOnlyOnOneControl_data() {
    // Qt raises a double-click event for a quick second press near the first one,
    // whatever had the first: a click on the touching 回中, on 校漂保存, or on free space.
    // X11 sends the second press as the double-click event alone; other platforms
    // send a press and the double-click event right behind it. Both are played.
    QTest::addColumn<int>("first");  // 0: free space of the window
    QTest::addColumn<int>("then");
    QTest::addColumn<bool>("pressToo");
    QTest::addColumn<QStringList>("frames");
    struct Case { const char* name; int first; int then; QStringList frames; };
    // When the first click was elsewhere, the second press is a full hold with its own start and
    // stop. Only in the last row does the same button get both, and there the second start is
    // dropped and the stop repeated. Free space and the label send nothing themselves, which
    // leaves two frames instead of three.
    const Case cases[] = {
        {"centre, then right", IDC_CENTRE, IDC_RIGHT, {"#QJUG2wPTZ05", "#QJUG2wGSY32", "#QJUG2wGSY00"}},
        {"drift save, then drift plus", IDC_DRIFT_SAVE, IDC_DRIFT_PLUS, {"#qjUG5rDRV10000", "#qjUG5rDRV00000", "#qjUG5rDRV00000"}},
        {"free space, then up", 0, IDC_UP, {"#QJUG2wGSPCE", "#QJUG2wPTZ00"}},
        {"label, then zoom", IDC_SPEED_LABEL, IDC_ZOOM_IN, {"#QJUM2wZMC02", "#QJUM2wZMC00"}},
        {"the same button twice", IDC_LEFT, IDC_LEFT, {"#QJUG2wGSYCE", "#QJUG2wGSY00", "#QJUG2wGSY00"}},
    };
    // Five cases in two forms of delivery make ten rows, and both forms must give the same frames.
    for (const bool pressToo : {false, true})
      for (const Case& c : cases)
        QTest::addRow("%s, %s", c.name, pressToo ? "press and double click" : "double click alone")
            << c.first << c.then << pressToo << c.frames;
  }
  void aDoubleClickCountsOnlyOnOneControl() {
    QFETCH(int, first);
    QFETCH(int, then);
    QFETCH(bool, pressToo);
    QFETCH(QStringList, frames);
    Panel p;
    // 0 is not a control here but stands for the dialog itself.
    QWidget* firstWidget = first ? p.dlg->Control(first) : p.dlg.get();
    QWidget* thenWidget = p.dlg->Control(then);
    const quint64 t = QTest::lastMouseTimestamp + 10000;
    Mouse(firstWidget, QEvent::MouseButtonPress, t);
    Mouse(firstWidget, QEvent::MouseButtonRelease, t + 30);
    // With the press delivered too, the double-click event at the same instant must not start the
    // hold a second time. Without it, that event is the only sign of the press and has to start
    // the hold.
    if (pressToo) Mouse(thenWidget, QEvent::MouseButtonPress, t + 110);
    Mouse(thenWidget, QEvent::MouseButtonDblClick, t + 110);
    Mouse(thenWidget, QEvent::MouseButtonRelease, t + 200);
    // Events sent directly do not move QTest's clock. Setting it beyond the last one (t + 200)
    // keeps the input of the next row later than all of these.
    QTest::lastMouseTimestamp = static_cast<int>(t + 10000);
    QCOMPARE(p.pty.TakeAll(), frames);
  }

  void aThirdQuickPressIsAPressAgain() {
    Panel p;
    QWidget* up = p.dlg->Control(IDC_UP);
    const quint64 t = QTest::lastMouseTimestamp + 10000;
    Mouse(up, QEvent::MouseButtonPress, t);
    Mouse(up, QEvent::MouseButtonRelease, t + 30);
    Mouse(up, QEvent::MouseButtonDblClick, t + 100);
    Mouse(up, QEvent::MouseButtonRelease, t + 130);
    Mouse(up, QEvent::MouseButtonPress, t + 200);
    Mouse(up, QEvent::MouseButtonRelease, t + 230);
    QTest::lastMouseTimestamp = static_cast<int>(t + 10000);
    // Three presses, but two starts and three stops: the double-click event in the middle sends no
    // start, yet its release sends a stop. The press 100 ms after it starts again, so the
    // suppression covers that one press and not a span of time.
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUG2wGSPCE", "#QJUG2wPTZ00", "#QJUG2wPTZ00", "#QJUG2wGSPCE", "#QJUG2wPTZ00"}));
  }

  void clickButtonsSendTheirFrameEachClick_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("frame");
    const std::pair<int, const char*> cases[] = {
        {IDC_CENTRE, "#QJUG2wPTZ05"}, {IDC_FOLLOW, "#QJUG2wPTZ07"}, {IDC_LOCK, "#QJUG2wPTZ06"}, {IDC_PHOTO, "#QJUD2wCAP01"},
        {IDC_RECORD, "#QJUD2wREC0A"}, {IDC_PIP, "#QJUD2wPIP0A"}, {IDC_PSEUDO_COLOUR, "#QJUD2wIMG0A"}, {IDC_IRC, "#QJUD2wIRC0A"},
        {IDC_DZOOM_IN, "#qjUD3wDZM00A"}, {IDC_DZOOM_OUT, "#qjUD3wDZM00B"}, {IDC_MENU_UP, "#QJUD2wMNU01"}, {IDC_MENU_DOWN, "#QJUD2wMNU02"},
        {IDC_MENU_LEFT, "#QJUD2wMNU03"}, {IDC_MENU_RIGHT, "#QJUD2wMNU04"}, {IDC_MENU_OK, "#QJUD2wMNU05"}, {IDC_MENU, "#QJUD2wMNU06"},
        {IDC_DRIFT_SAVE, "#qjUG5rDRV10000"}, {IDC_GYRO_CALIBRATE, "#qjUG2wPTZ09"},
    };
    for (const auto& [id, frame] : cases) QTest::addRow("%d", id) << id << QString::fromLatin1(frame);
  }
  // The second click must repeat the same frame. Even for recording (REC0A both times) the panel
  // does not alternate between an on and an off frame.
  void clickButtonsSendTheirFrameEachClick() {
    QFETCH(int, button);
    QFETCH(QString, frame);
    Panel p;
    p.Click(button);
    p.Click(button);
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{frame, frame}));
    QVERIFY(p.pty.TakeAll(50).isEmpty());
  }

  void thePortCornerLanguageAndPollingToggleSendNothing() {
    Panel p;
    p.Button(IDC_REFRESH_PORTS)->click();
    p.Button(IDC_LANGUAGE)->click();
    p.Button(IDC_DRIFT_POLLING)->click();
    p.Button(IDC_DRIFT_POLLING)->click();
    QVERIFY(p.pty.TakeAll().isEmpty());
  }

  // Input made while the port is closed is dropped, not queued, both for a hold and for clicks.
  // The photo after opening shows that the line works, so the silence before it was not a dead
  // port.
  void withThePortClosedNothingGoesOutLater() {
    Panel p(false);
    p.Press(IDC_UP);
    p.Release(IDC_UP);
    p.Click(IDC_PHOTO);  // a photo clicked while closed must not fire on the next open
    p.Click(IDC_GYRO_CALIBRATE);
    p.Open();
    QVERIFY(p.pty.TakeAll(300).isEmpty());
    p.Click(IDC_PHOTO);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUD2wCAP01"});
  }

  // Whatever interrupts a hold, the stop goes out at once, and the real release that follows must
  // not send another.
  void aHoldCutShortIsReleasedOnce() {
    Panel p;
    // A box opens while the button is held (here the threshold field's message).
    p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("x"));
    p.Press(IDC_RIGHT);
    p.Button(IDC_SET_THRESHOLD)->click();
    QCOMPARE(p.prompter.boxes.size(), 1);
    // Read before the button is let go, so the stop can only have come from the box opening.
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
    p.Release(IDC_RIGHT);
    QVERIFY(p.pty.TakeAll().isEmpty());

    // The window loses activation.
    p.Press(IDC_ZOOM_IN);
    // The event is sent straight to the dialog, so the case does not depend on a window manager
    // really moving the focus.
    QEvent deactivate(QEvent::ActivationChange);
    QApplication::sendEvent(p.dlg.get(), &deactivate);
    p.Release(IDC_ZOOM_IN);
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUM2wZMC02", "#QJUM2wZMC00"}));

    // The button is disabled under the pointer.
    p.Press(IDC_FOCUS_PLUS);
    p.Button(IDC_FOCUS_PLUS)->setEnabled(false);
    // Enabled again before the release, because a disabled widget ignores mouse events and the
    // check for a second stop would then prove nothing.
    p.Button(IDC_FOCUS_PLUS)->setEnabled(true);
    p.Release(IDC_FOCUS_PLUS);
    QCOMPARE(p.pty.TakeAll(), (QStringList{"#QJUM2wFCC01", "#QJUM2wFCC00"}));

    // A popup opens (a menu, a list's drop-down, a tooltip): it takes the mouse.
    p.Press(IDC_UP);
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    menu.popup(QPoint(0, 0));
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSPCE", "#QJUG2wPTZ00"}));
    menu.close();
    // A second stop from here would be the first frame of the next TakeFrames(2) and fail that
    // comparison.
    p.Release(IDC_UP);

    // Another widget takes the mouse, or the release reaches another widget.
    p.Press(IDC_ZOOM_OUT);
    p.Button(IDC_CENTRE)->grabMouse();
    // Delivers anything the grab left queued before the grab is given back.
    QCoreApplication::sendPostedEvents();
    p.Button(IDC_CENTRE)->releaseMouse();
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUM2wZMC01", "#QJUM2wZMC00"}));
    p.Release(IDC_ZOOM_OUT);
    p.Press(IDC_FOCUS_MINUS);
    // This release goes to the window and never to the button, so the window has to end the hold.
    // The button's own release afterwards must stay silent.
    QTest::mouseRelease(p.dlg.get(), Qt::LeftButton, {}, QPoint(420, 330));
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUM2wFCC02", "#QJUM2wFCC00"}));
    p.Release(IDC_FOCUS_MINUS);
    QVERIFY(p.pty.TakeAll().isEmpty());

    // A normal hold afterwards is untouched.
    p.Press(IDC_RIGHT);
    p.Release(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
  }

  // 20,000 frames of 14 bytes are 280,000 bytes, pressed without a pause and taken only at the
  // end. None may be lost, merged or swapped, since a lost stop would leave the gimbal turning.
  void tenThousandHoldsArriveWhole() {
    Panel p;
    const int cycles = 10000;
    for (int i = 0; i < cycles; ++i) {
      p.Press(IDC_LEFT);
      p.Release(IDC_LEFT);
    }
    const QStringList frames = p.pty.TakeFrames(2 * cycles, 30000);
    // Has to come before the loop: a failed QCOMPARE leaves the function, so a short list is never
    // indexed past its end.
    QCOMPARE(frames.size(), 2 * cycles);
    for (int i = 0; i < cycles; ++i) {
      QCOMPARE(frames[2 * i], QStringLiteral("#QJUG2wGSYCE"));
      QCOMPARE(frames[2 * i + 1], QStringLiteral("#QJUG2wGSY00"));
    }
    QVERIFY(p.pty.TakeAll().isEmpty());
  }
};

// Supplies main with a QApplication, which the widgets need, and runs the private slots. Because
// the class is declared in a .cpp file, its generated moc code has to be included after it.
QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
