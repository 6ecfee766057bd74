/*
 * Moves an SDL virtual pad and compares the frames that the panel writes to its pty with the
 * wanted ones. The steering tests build a Steered, which opens the port, starts the controller
 * layer and then plugs a VirtualPad in. A test sets an axis, button or hat, the layer picks the
 * value up at a pump, and the test reads the frames back through p.pty. Taking frames uses them
 * up, so a later check sees just what came after, and an empty TakeAll shows that nothing was
 * repeated. The other tests cover the settings file, the context menu and a separately started
 * panel process.
 */
#include "Catalogue.h"
#include "Gamepad.h"
#include "GamepadSteering.h"
#include "Panel.h"
#include "ConfigFolder.h"
#include "SettingsFile.h"
#include "TrafficRecorder.h"
#include "ZELKApp.h"
#include "AccessCode.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <SDL.h>
#include <csignal>
#include <random>

namespace {

using zelk::FrameId;

// Wanted frames without a speed come from the catalogue through here. The steering frames are
// spelled out in the tests because their last two digits carry the speed.
QString Text(FrameId id) { return QString::fromStdString(zelk::FrameText(id)); }

// SDL's virtual joystick: a game controller with every axis and button, or a plain
// joystick with one hat. Values are picked up at the panel's next pump.
class VirtualPad {
 public:
  // The masks match the counts: 0x3f has six bits set for the six axes and 0x7fff has fifteen for
  // the buttons. A plain joystick gets a hat in place of the trigger set-up, so its axes are left
  // as SDL starts them.
  explicit VirtualPad(bool controller = true) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    d.naxes = 6;
    d.nbuttons = 15;
    d.nhats = controller ? 0 : 1;
    d.axis_mask = 0x3f;
    d.button_mask = 0x7fff;
    d.name = controller ? "ZELK test pad" : "ZELK test stick";
    const int index = SDL_JoystickAttachVirtualEx(&d);
    m_joystick = SDL_JoystickOpen(index);
    if (controller) {  // triggers rest at the bottom of their travel
      Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
      Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
  }
  ~VirtualPad() { Unplug(); }
  bool Attached() const { return m_joystick != nullptr; }
  void Axis(int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(m_joystick, axis, value); }
  void Button(int button, bool down) { SDL_JoystickSetVirtualButton(m_joystick, button, down ? 1 : 0); }
  void Hat(Uint8 value) { SDL_JoystickSetVirtualHat(m_joystick, 0, value); }
  // May be called again: the first call clears m_joystick, so the destructor does nothing after a
  // test has unplugged the pad itself. The instance ID is read before the close, while the handle
  // is still valid. The device is then looked up by that ID, because SDL's device indexes shift as
  // devices come and go and the index from the attach may no longer fit.
  void Unplug() {
    if (!m_joystick) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(m_joystick);
    SDL_JoystickClose(m_joystick);
    m_joystick = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  }

 private:
  SDL_Joystick* m_joystick = nullptr;
};

// The panel with its port open, the controller layer started and a pad plugged in.
struct Steered {
  // The order matters. Given settings are written and the file closed before LoadSettings reads
  // it, so the bindings are in place when the layer starts. SDL takes a virtual joystick only once
  // its joystick subsystem is up, and nothing in these tests starts that directly, so the pad is
  // made after StartGamepad.
  explicit Steered(bool controller = true, const QByteArray& settings = {}) : p(false) {
    if (!settings.isEmpty()) {
      QFile f(QString::fromStdString(settings::FilePath()));
      if (f.open(QIODevice::WriteOnly)) f.write(settings);
      f.close();
      p.LoadSettings();
      p.dlg->SaySettingsProblems();
    }
    p.Open();
    p.dlg->StartGamepad(true);
    pad = std::make_unique<VirtualPad>(controller);
    p.dlg->GamepadLayer()->Pump();  // what the hot-plug watch does for a real device
  }
  // Declared before pad, so it is destroyed after it: the pad is unplugged while the panel still
  // exists.
  Panel p;
  std::unique_ptr<VirtualPad> pad;
};

// The positive end of an axis. The negative end is -32768, one step further out, and the tests use
// that value for full left and full up.
constexpr Sint16 kFull = 32767;
// Half way between the dead zone's edge and the end: half the chosen speed.
constexpr Sint16 kHalf = static_cast<Sint16>(0.575 * 32767 + 1);

}  // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. A failed QVERIFY or QCOMPARE returns from the function it stands in, so
// later steps of that test are skipped.
class GamepadTest : public QObject {
  Q_OBJECT

 private slots:
  // The last two digits are the signed speed as a hexadecimal byte: 32 is 50, and CE is 206, which
  // is 256 - 50 and so stands for -50. The two axes stop differently: pan sends its own frame with
  // speed 00, tilt sends PTZ00.
  void theStickSteersInProportion_data() {
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("speed");
    QTest::addColumn<QString>("stop");
    QTest::addRow("full right") << int(SDL_CONTROLLER_AXIS_LEFTX) << int(kFull) << "#QJUG2wGSY32" << "#QJUG2wGSY00";
    QTest::addRow("full left") << int(SDL_CONTROLLER_AXIS_LEFTX) << -32768 << "#QJUG2wGSYCE" << "#QJUG2wGSY00";
    // The dead zone ends at 0.15 of the travel, so 0.575 lies (0.575 - 0.15) / 0.85 = 0.5 of the
    // way through the rest. Half of 50 is 25, or 19 in hexadecimal; upwards it is -25, or E7. The
    // 1 added in kHalf makes up for the cut to a whole number, which would otherwise land just
    // under the half.
    QTest::addRow("half right") << int(SDL_CONTROLLER_AXIS_LEFTX) << int(kHalf) << "#QJUG2wGSY19" << "#QJUG2wGSY00";
    QTest::addRow("full down") << int(SDL_CONTROLLER_AXIS_LEFTY) << int(kFull) << "#QJUG2wGSP32" << "#QJUG2wPTZ00";
    QTest::addRow("half up") << int(SDL_CONTROLLER_AXIS_LEFTY) << int(-kHalf) << "#QJUG2wGSPE7" << "#QJUG2wPTZ00";
  }
  void theStickSteersInProportion() {
    QFETCH(int, axis);
    QFETCH(int, value);
    QFETCH(QString, speed);
    QFETCH(QString, stop);
    Steered s;
    QVERIFY(s.pad->Attached());
    QVERIFY(s.p.dlg->GamepadLayer()->Connected());
    s.pad->Axis(axis, static_cast<Sint16>(value));
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{speed});
    s.pad->Axis(axis, 0);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{stop});
    // One stop is enough: a centred stick must not go on sending it.
    QVERIFY(s.p.pty.TakeAll().isEmpty());
  }

  void theDeadZoneSendsNothing() {
    Steered s;
    // 0.14 lies just inside the dead zone's edge at 0.15: 0.14 * 32767 is cut to 4587. Both axes
    // are tried, one in each direction.
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(0.14 * 32767));
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(-0.14 * 32767));
    QVERIFY(s.p.pty.TakeAll(300).isEmpty());
    // Full speed follows the speed chosen in 1043.
    s.p.Combo(IDC_SPEED_LIST)->setCurrentText(QStringLiteral("20"));
    // The chosen 20 is 14 in hexadecimal. The other axis still rests inside the dead zone, so a
    // single frame is expected.
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY14"});
  }

  // A row with one frame is a function that acts on the press alone. The shoulder rows have a
  // second frame, since focus runs until it is told to stop.
  void buttonsSendTheirFrames_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("frames");  // pressed, then released
    QTest::addRow("A: photo") << int(SDL_CONTROLLER_BUTTON_A) << QStringList{Text(FrameId::Photo)};
    QTest::addRow("B: record") << int(SDL_CONTROLLER_BUTTON_B) << QStringList{Text(FrameId::Record)};
    QTest::addRow("Y: centre") << int(SDL_CONTROLLER_BUTTON_Y) << QStringList{Text(FrameId::Centre)};
    QTest::addRow("start: menu") << int(SDL_CONTROLLER_BUTTON_START) << QStringList{Text(FrameId::MenuOpen)};
    QTest::addRow("X: menu OK") << int(SDL_CONTROLLER_BUTTON_X) << QStringList{Text(FrameId::MenuConfirm)};
    QTest::addRow("d-pad up") << int(SDL_CONTROLLER_BUTTON_DPAD_UP) << QStringList{Text(FrameId::MenuUp)};
    QTest::addRow("d-pad left") << int(SDL_CONTROLLER_BUTTON_DPAD_LEFT) << QStringList{Text(FrameId::MenuLeft)};
    QTest::addRow("right shoulder: focus +")
        << int(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) << QStringList{Text(FrameId::FocusPlus), Text(FrameId::FocusStop)};
    QTest::addRow("left shoulder: focus -")
        << int(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) << QStringList{Text(FrameId::FocusMinus), Text(FrameId::FocusStop)};
  }
  void buttonsSendTheirFrames() {
    QFETCH(int, button);
    QFETCH(QStringList, frames);
    Steered s;
    s.pad->Button(button, true);
    QCOMPARE(s.p.pty.TakeFrames(1), frames.mid(0, 1));
    QVERIFY(s.p.pty.TakeAll().isEmpty());  // held: nothing more
    s.pad->Button(button, false);
    // For a row with one frame mid(1) is empty, so the release must send nothing. For the shoulder
    // buttons it holds the focus stop.
    QCOMPARE(s.p.pty.TakeAll(), frames.mid(1));
  }

  // The rest column is needed because a trigger is at rest at -32768 but a stick at 0. Pushing a
  // stick up gives negative values in SDL, so -32768 on the right stick zooms in.
  void triggersAndTheRightStickZoom_data() {
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("rest");
    QTest::addColumn<QString>("start");
    QTest::addRow("right trigger") << int(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) << int(kFull) << -32768 << Text(FrameId::ZoomIn);
    QTest::addRow("left trigger") << int(SDL_CONTROLLER_AXIS_TRIGGERLEFT) << int(kFull) << -32768 << Text(FrameId::ZoomOut);
    QTest::addRow("right stick up") << int(SDL_CONTROLLER_AXIS_RIGHTY) << -32768 << 0 << Text(FrameId::ZoomIn);
    QTest::addRow("right stick down") << int(SDL_CONTROLLER_AXIS_RIGHTY) << int(kFull) << 0 << Text(FrameId::ZoomOut);
  }
  void triggersAndTheRightStickZoom() {
    QFETCH(int, axis);
    QFETCH(int, value);
    QFETCH(int, rest);
    QFETCH(QString, start);
    Steered s;
    s.pad->Axis(axis, static_cast<Sint16>(value));
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{start});
    s.pad->Axis(axis, static_cast<Sint16>(rest));
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{Text(FrameId::ZoomStop)});
  }

  void aPlainJoystickSteersAndWalksTheMenu() {
    Steered s(false);
    QCOMPARE(s.p.dlg->GamepadLayer()->DeviceName(), QStringLiteral("ZELK test stick"));
    // Axes go by plain number here, as a joystick without a controller mapping has no named ones.
    // Axis 0 must steer pan just as the left stick's X does.
    s.pad->Axis(0, kFull);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    s.pad->Axis(0, 0);
    s.pad->Hat(SDL_HAT_DOWN);
    QStringList frames = s.p.pty.TakeFrames(2);  // the stop waits for its 50 ms, the menu does not
    QVERIFY(frames.contains(QStringLiteral("#QJUG2wGSY00")));
    QVERIFY(frames.contains(Text(FrameId::MenuDown)));
  }

  // Pan, tilt and focus are all running when the pad goes, and each must get its own stop, since
  // no centring or release will ever come from the device.
  void unpluggedMidMoveTheAxesAndHeldFunctionsStop() {
    Steered s;
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, kFull);
    s.pad->Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    QCOMPARE(s.p.pty.TakeFrames(3).size(), 3);
    s.pad->Unplug();
    QStringList stops = s.p.pty.TakeFrames(3);
    // The stops may come in any order. Sorting makes the comparison independent of it, so the
    // wanted list must be written in sorted order too.
    stops.sort();
    QCOMPARE(stops, (QStringList{"#QJUG2wGSY00", "#QJUG2wPTZ00", Text(FrameId::FocusStop)}));
    QVERIFY(s.p.pty.TakeAll().isEmpty());  // once
    QVERIFY(!s.p.dlg->GamepadLayer()->Connected());
  }

  // A mouse hold takes over one axis, not the whole stick. After the release that axis stays with
  // nobody until the stick has been back at the centre; otherwise the gimbal would start off again
  // the moment the button is let go.
  void aMouseHoldBeatsTheStick() {
    Steered s;
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    s.p.Press(IDC_LEFT);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSYCE"});  // the mouse's speed, left
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kHalf);                 // ignored while the mouse holds
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, kFull);                 // the other axis is the stick's
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSP32"});
    s.p.Release(IDC_LEFT);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY00"});
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);  // still over since the hold: ignored
    // Tilt is still held at full, so the check looks at pan frames alone.
    QVERIFY(s.p.pty.TakeAll(300).filter(QStringLiteral("GSY")).isEmpty());
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);  // back to the centre: it counts again
    QVERIFY(s.p.pty.TakeAll().filter(QStringLiteral("GSY")).isEmpty());
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kHalf);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY19"});
  }

  // Pump is called by hand so that each of the 10000 values reaches the layer, far faster than
  // frames may go out. The fixed seed gives the same moves on every run.
  void aBurstOfMovesIsPacedAndEndsWithTheStop() {
    Steered s;
    std::mt19937 random(15);
    std::uniform_int_distribution<int> value(-32768, 32767);
    // Taken before the burst, so that the count below leaves out whatever was recorded earlier.
    const std::uint64_t first = TestTraffic().Ring().Next();
    for (int i = 0; i < 10000; ++i) {
      s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(value(random)));
      s.p.dlg->GamepadLayer()->Pump();
      if (i % 100 == 0) QCoreApplication::processEvents();  // the pacing timers' turn
    }
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    // The stop may have to wait for its turn in the pacing, so the event loop is run until it has
    // been sent. Reading the frames before that could miss it.
    QTRY_VERIFY(s.p.dlg->Steering()->SentSpeed(GamepadSteering::Axis::Pan) == 0);
    const QStringList frames = s.p.pty.TakeAll(300);
    QVERIFY(frames.size() >= 2);
    QCOMPARE(frames.back(), QStringLiteral("#QJUG2wGSY00"));
    // Paced at 20 a second: the frames are decided at least 50 ms apart. The record's
    // times come a little after each decision, later still on a loaded machine, so
    // what is judged is the count over the whole span (with 200 ms for one late entry),
    // not each gap.
    std::int64_t firstUs = -1, last = -1;
    int counted = 0;
    for (std::uint64_t n = first; n < TestTraffic().Ring().Next(); ++n) {
      const zelk::TrafficEntry* e = TestTraffic().Ring().At(n);
      // Entries that are no longer there, and incoming ones, do not count towards the pace.
      if (!e || e->way != zelk::Way::Out) continue;
      if (firstUs < 0) firstUs = e->sinceOpenUs;
      last = e->sinceOpenUs;
      ++counted;
    }
    // Counted frames have one gap fewer than their number. For example, 21 frames make 20 gaps of
    // 50000 us, or 1000 ms, so with the 200 ms of slack they must span at least 800 ms.
    QVERIFY2((counted - 1) * 50000 <= last - firstUs + 200000,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(counted).arg((last - firstUs) / 1000)));
    // The record and the pty must agree, or the pace would have been judged on the wrong frames.
    QCOMPARE(counted, frames.size());
  }

  void nothingIsSentWhileThePortIsClosedNorQueued() {
    Steered s;
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    s.p.Click(IDC_OPEN_PORT);  // closed: the stop goes out first
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY00"});
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kHalf);
    // Pressed while the port is closed and still held when it opens again: the photo frame must be
    // dropped, not sent late.
    s.pad->Button(SDL_CONTROLLER_BUTTON_A, true);
    QVERIFY(s.p.pty.TakeAll().isEmpty());
    s.p.Click(IDC_OPEN_PORT);  // open again with the stick still over: it waits for the centre
    QVERIFY(s.p.pty.TakeAll(300).isEmpty());
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    s.pad->Button(SDL_CONTROLLER_BUTTON_A, false);
    QVERIFY(s.p.pty.TakeAll().isEmpty());
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
  }

  // Closed, or gone without closing (the stick is the session's, which outlives it).
  void theWindowEndingNormallyStopsTheStick_data() {
    QTest::addColumn<bool>("closed");
    QTest::addRow("closed") << true;
    QTest::addRow("gone") << false;
  }
  // done() ends the dialog but leaves the object in place, while reset() destroys it. Either way
  // the port must still be open when the stops are written. Unlike after an unplug, their order is
  // checked here: tilt first, then focus.
  void theWindowEndingNormallyStopsTheStick() {
    QFETCH(bool, closed);
    Steered s;
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, kFull);
    s.pad->Button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    QCOMPARE(s.p.pty.TakeFrames(2).size(), 2);
    closed ? s.p.dlg->done(IDCANCEL) : s.p.dlg.reset();
    QCOMPARE(s.p.pty.TakeFrames(2), (QStringList{"#QJUG2wPTZ00", Text(FrameId::FocusStop)}));
    QVERIFY(s.p.pty.TakeAll(300).isEmpty());  // once each
  }

  void theContextMenuNamesThePadAndTurnsItOff() {
    Steered s;
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    auto openMenu = [&s](std::function<void(QAction*)> use) {
      // Queued before the event is sent, because the menu may run its own event loop inside
      // sendEvent. The timer then fires while the menu is up and can work on it.
      QTimer::singleShot(0, [use] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* entry = nullptr;  // the one with &G, in either language
        for (QAction* a : menu->actions())
          if (a->text().contains(QStringLiteral("&G"))) entry = a;
        if (entry) use(entry);
        // Closed before the entry is checked: a failing QVERIFY returns at once and would leave
        // the menu open, with the test stuck behind it.
        menu->close();
        QVERIFY(entry);
      });
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(420, 330), s.p.dlg->mapToGlobal(QPoint(420, 330)));
      QApplication::sendEvent(s.p.dlg.get(), &event);
    };
    QString text;
    bool checked = false;
    openMenu([&](QAction* a) {
      text = a->text();
      checked = a->isChecked();
      a->trigger();  // off
    });
    QCOMPARE(text, QStringLiteral("手柄控制(&G)：ZELK test pad"));
    QVERIFY(checked);
    // Turning control off in mid-move must stop the axis, as the stick's later return to the
    // centre is no longer listened to.
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY00"});
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    s.pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, kFull);
    QVERIFY(s.p.pty.TakeAll(300).isEmpty());
    QFile conf(QString::fromStdString(settings::FilePath()));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QVERIFY(conf.readAll().contains("[gamepad]\nenabled = off\n"));
    // The same file holds the access code, so neither the group nor others may read it.
    QCOMPARE(conf.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions{});

    s.p.Click(IDC_LANGUAGE);
    s.pad->Unplug();
    // Lets the layer notice the unplugging before the menu is built, since the entry's text names
    // the device.
    s.p.dlg->GamepadLayer()->Pump();
    openMenu([&](QAction* a) {
      text = a->text();
      checked = a->isChecked();
    });
    QCOMPARE(text, QStringLiteral("&Gamepad control: none connected"));
    QVERIFY(!checked);
  }

  // Both sections live in one file, so each writer must keep what the other wrote. The code is
  // stored first, then the gamepad choice, then another code, and both are checked after each
  // change. Store returns an empty text on success, and codes are accepted whatever their case.
  void theChoiceIsRememberedAndTheAccessCodeKept() {
    Panel p(false);
    QVERIFY(AccessCode::Store(QStringLiteral("Sesame")).isEmpty());
    p.dlg->StartGamepad();
    p.dlg->SetGamepadEnabled(false);
    // The new dialog is constructed before the assignment destroys the old one, so for a moment
    // both exist on the same session.
    p.dlg = std::make_unique<CZELKDlg>(p.prompter, *p.session);  // the next run
    p.LoadSettings();
    p.dlg->StartGamepad();
    QVERIFY(!p.dlg->Steering()->Enabled());
    QVERIFY(AccessCode::Load().Accepts(QStringLiteral("sesame")));
    // And the access-code tool keeps the gamepad's section.
    QVERIFY(AccessCode::Store(QStringLiteral("Other")).isEmpty());
    QFile conf(QString::fromStdString(settings::FilePath()));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QVERIFY(conf.readAll().contains("enabled = off"));
    QVERIFY(AccessCode::Load().Accepts(QStringLiteral("OTHER")));
  }

  // Without a controller the panel costs what it did without gamepad support: SDL and
  // the libraries it brings are not loaded.
  void withoutAControllerSdlIsNotLoaded() {
    TempConfig config;
    // The panel runs as its own process because this test program uses SDL itself, and its own
    // memory map would prove nothing.
    QProcess zelk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zelk.setProcessEnvironment(env);
    zelk.start(QStringLiteral(ZELK_EXE), {});
    QVERIFY(zelk.waitForStarted());
    // Gives the program time to finish starting; a library loaded a little later would otherwise
    // be missed.
    QTest::qWait(1000);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(zelk.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // Shows that the map was read from a running panel, without which the missing SDL would mean
    // nothing.
    QVERIFY(mapped.contains("libQt6Widgets"));
    QVERIFY(!mapped.contains("libSDL2"));
    ::kill(static_cast<pid_t>(zelk.processId()), SIGTERM);
    QVERIFY(zelk.waitForFinished(5000));
    // SIGTERM must lead to an orderly exit with code 0, not to death by the signal.
    QCOMPARE(zelk.exitCode(), 0);
  }

  void badSettingsLinesAreNamedAndTheRestApplies() {
    Steered s(true, "[AccessCode]\n\n[gamepad]\npan = rightx\ntilt = a\nzoom-in = tigger\n");
    QCOMPARE(s.p.prompter.boxes.size(), 1);
    const QString box = s.p.prompter.boxes[0].text;
    QVERIFY2(box.contains(QString::fromStdString(settings::FilePath()) + QStringLiteral(" 第 5 行：平移和俯仰只能用轴，“a”不是轴")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral(" 第 6 行：未知的输入“tigger”")), qPrintable(box));
    s.pad->Axis(SDL_CONTROLLER_AXIS_RIGHTX, kFull);  // pan moved to the right stick
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    s.pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kFull);  // zoom-in kept its default
    QCOMPARE(s.p.pty.TakeFrames(1), QStringList{Text(FrameId::ZoomIn)});
  }
};

// The test class is declared in this source file, so the moc output has to be included here as
// well.
QTEST_MAIN(GamepadTest)
#include "gamepad_test.moc"
