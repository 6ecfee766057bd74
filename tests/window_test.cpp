#include "DriftCorner.h"
#include "DialogTemplate.h"
#include "Panel.h"
#include "StartOptions.h"
#include "Texts.h"
#include "ZELKApp.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <asm/termbits.h>
#include <csignal>
#include <set>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The rate the panel set on the line, as the far end sees it.
unsigned LineRate(int fd) {
  struct termios2 tio {};
  ::ioctl(fd, TCGETS2, &tio);
  return tio.c_ospeed;
}
}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void templatesAreConsistent() {
    for (const DialogLayout* layout : {&MainDialogTemplate(), &AboutDialogTemplate(), &PassWordDialogTemplate()}) {
      std::set<int> ids;
      for (const ControlRow& c : layout->controls) {
        const QString where = QStringLiteral("dialog %1 control %2").arg(layout->id).arg(c.id);
        if (c.id != -1) QVERIFY2(ids.insert(c.id).second, qPrintable(where + " id twice"));
        QVERIFY2(c.x >= 0 && c.y >= 0 && c.x + c.w <= layout->width && c.y + c.h <= layout->height, qPrintable(where + " outside"));
        if (!c.group) continue;
        const ControlRow* group = nullptr;
        for (const ControlRow& g : layout->controls)
          if (g.kind == ControlKind::GroupBox && QString::fromUtf8(g.text) == QString::fromUtf8(c.group)) group = &g;
        QVERIFY2(group, qPrintable(where + " has no group"));
        const int bottom = c.kind == ControlKind::DropCombo || c.kind == ControlKind::DropList ? c.y + 12 : c.y + c.h;
        QVERIFY2(c.x >= group->x && c.y >= group->y && c.x + c.w <= group->x + group->w && bottom <= group->y + group->h,
                 qPrintable(where + " outside its group " + QString::fromUtf8(c.group)));
      }
    }
    QCOMPARE(MainDialogTemplate().controls.size(), size_t(68));
  }

  void windowOpensAsTheTemplateSays() {
    Panel p(false);
    CZELKDlg& d = *p.dlg;
    QCOMPARE(d.windowTitle(), QStringLiteral("Norvane吊舱控制端——速度控制"));
    // Outer sizes: the frame that the platform adds is taken off the client limits.
    const QSize frame = d.frameGeometry().size() - d.size();
    QCOMPARE(d.frameGeometry().size(), QSize(435, 365));
    QCOMPARE(d.minimumSize() + frame, QSize(435, 365));
    QCOMPARE(d.maximumSize() + frame, QSize(435, 630));
    QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(d.windowFlags() & Qt::WindowMinimizeButtonHint);
    int named = 0;
    for (const ControlRow& c : MainDialogTemplate().controls) {
      if (c.id == -1) continue;
      ++named;
      QWidget* w = d.findChild<QWidget*>(QString::number(c.id));
      QVERIFY2(w, qPrintable(QString::number(c.id)));
      if (c.kind == ControlKind::PushButton || c.kind == ControlKind::GroupBox || c.kind == ControlKind::TextLeft)
        QCOMPARE(p.Text(c.id), QString::fromUtf8(c.text));
    }
    QCOMPARE(named, 64);
    // Every control inside the window at its largest height.
    d.resize(d.maximumSize());
    for (QWidget* w : d.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      QVERIFY2(QRect(QPoint(), d.size()).contains(w->geometry()), qPrintable(w->objectName()));
    QCOMPARE(p.Text(IDC_THRESHOLD), QStringLiteral("400"));
    QCOMPARE(d.Threshold(), 0);
    QVERIFY(!p.Edit(IDC_PARAM)->isEnabled());
    QCOMPARE(p.Combo(IDC_BAUD_LIST)->count(), 12);
    QCOMPARE(p.Combo(IDC_BAUD_LIST)->currentText(), QStringLiteral("115200"));
    QCOMPARE(p.Combo(IDC_SPEED_LIST)->count(), 100);
    QCOMPARE(p.Combo(IDC_SPEED_LIST)->currentText(), QStringLiteral("50"));
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    QCOMPARE(p.dlg->Drift().TimerInterval(TIMER_DRIFT_POLL), kDriftPollMs);
    QCOMPARE(d.focusWidget(), d.Control(IDC_PORT_LIST));
    QVERIFY(!d.windowIcon().isNull());
  }

  void openCloseAndTheLamp() {
    Panel p(false);
    const QPixmap closed = p.Label(IDC_PORT_LAMP)->pixmap();
    p.Open();
    QVERIFY(TestPort().IsOpened());
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("关闭串口"));
    QVERIFY(p.Label(IDC_PORT_LAMP)->pixmap().toImage() != closed.toImage());
    p.Button(IDC_OPEN_PORT)->click();
    QVERIFY(!TestPort().IsOpened());
    QVERIFY(!p.dlg->PortOpen());
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    QCOMPARE(p.Label(IDC_PORT_LAMP)->pixmap().toImage(), closed.toImage());
    QVERIFY(p.prompter.boxes.isEmpty());
  }

  // The port list is made once the window is up; what --port asks waits for it.
  void theStartPortIsChosenOnceTheListIsIn_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("box");
    QTest::addRow("listed") << QStringLiteral("com99") << false << QString();
    QTest::addRow("not listed") << QStringLiteral("COM77") << false << QStringLiteral("COM77 不在串口列表中。");
    QTest::addRow("not listed, English") << QStringLiteral("COM77") << true << QStringLiteral("COM77 is not in the port list.");
  }
  void theStartPortIsChosenOnceTheListIsIn() {
    QFETCH(QString, port);
    QFETCH(bool, english);
    QFETCH(QString, box);
    Panel p(false);
    p.dlg = std::make_unique<CZELKDlg>(p.prompter, *p.session);
    QVERIFY(!p.dlg->PortsListed());
    StartOptions start;
    start.port = port;
    start.english = english;
    p.dlg->SetStartOptions(start);
    bool listedWhenShown = true;
    QTimer::singleShot(0, p.dlg.get(), [&] { listedWhenShown = p.dlg->PortsListed(); });
    QTimer done;
    QElapsedTimer waited;
    waited.start();
    connect(&done, &QTimer::timeout, p.dlg.get(), [&] {
      if ((box.isEmpty() ? p.dlg->PortOpen() : !p.prompter.boxes.isEmpty()) || waited.elapsed() > 5000) p.dlg->done(0);
    });
    done.start(10);
    p.dlg->DoModal();
    QVERIFY(!listedWhenShown);
    QVERIFY(p.dlg->PortsListed());
    if (box.isEmpty()) {
      QVERIFY(p.dlg->PortOpen());
      QVERIFY(p.prompter.boxes.isEmpty());
    } else {
      QVERIFY(!p.dlg->PortOpen());
      QCOMPARE(p.prompter.boxes.size(), 1);
      QCOMPARE(p.prompter.boxes[0].text, box);
    }
  }

  void portTextsAndBaudTexts_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("box");
    QTest::addRow("COM99 at 115200") << "COM99" << "115200" << true << QString();
    QTest::addRow("COM99 at 921600") << "COM99" << "921600" << true << QString();
    // Rate 0: the device's answer decides; a pty takes it.
    QTest::addRow("COM99 at no rate") << "COM99" << "" << true << QString();
    QTest::addRow("no number") << "COMxyz" << "115200" << false << "COM0 ERROR_FILE_NOT_FOUND,Error Code:2";
    QTest::addRow("no port") << "" << "115200" << false << "COM0 ERROR_FILE_NOT_FOUND,Error Code:2";
    QTest::addRow("no such port") << "COM12345" << "9600" << false << "COM12345 ERROR_FILE_NOT_FOUND,Error Code:2";
  }
  void portTextsAndBaudTexts() {
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(bool, opens);
    QFETCH(QString, box);
    Panel p(false);
    QComboBox* ports = p.Combo(IDC_PORT_LIST);
    if (port == QLatin1String("COM99")) {
      ports->setCurrentIndex(ports->findText(PortListName(99, p.pty.DevicePath())));
    } else {
      ports->addItem(port);
      ports->setCurrentIndex(ports->count() - 1);
    }
    p.Combo(IDC_BAUD_LIST)->setEditText(baud);
    p.Button(IDC_OPEN_PORT)->click();
    QCOMPARE(p.dlg->PortOpen(), opens);
    if (box.isNull()) {
      QVERIFY(p.prompter.boxes.isEmpty());
      return;
    }
    QCOMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.prompter.boxes[0].text, box);
    QCOMPARE(p.prompter.boxes[0].caption, QStringLiteral("COM InitPort Error"));
    QCOMPARE(p.prompter.boxes[0].icon, BoxIcon::Error);
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
  }

  void choosingABaudRateReopens() {
    Panel p(true);
    p.Combo(IDC_BAUD_LIST)->setCurrentIndex(5);
    emit p.Combo(IDC_BAUD_LIST)->activated(5);
    QVERIFY(p.dlg->PortOpen());
    QVERIFY(TestPort().IsOpened());
    // Refresh keeps the port open.
    p.Button(IDC_REFRESH_PORTS)->click();
    QVERIFY(TestPort().IsOpened());
    QCOMPARE(p.Combo(IDC_PORT_LIST)->currentIndex(), 0);
    p.Button(IDC_OPEN_PORT)->click();
    QVERIFY(!TestPort().IsOpened());
    // Choosing while closed opens.
    p.Combo(IDC_PORT_LIST)->setCurrentIndex(p.Combo(IDC_PORT_LIST)->findText(PortListName(99, p.pty.DevicePath())));
    emit p.Combo(IDC_PORT_LIST)->activated(p.Combo(IDC_PORT_LIST)->currentIndex());
    QVERIFY(p.dlg->PortOpen());
  }

  void theLinkGivingUpClosesTheWindowSide() {
    Panel p(true);
    p.pty.CloseMaster();
    QTRY_VERIFY(!p.dlg->PortOpen());
    QCOMPARE(p.prompter.boxes.size(), 1);
    QVERIFY(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM99 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:")));
    QVERIFY(!p.prompter.boxes[0].owned);
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    QTest::qWait(200);
    QCOMPARE(p.prompter.boxes.size(), 1);
  }

  void takingTheThreshold_data() {
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::addRow("400") << "400" << true << 400;
    QTest::addRow("400abc") << "400abc" << true << 400;
    QTest::addRow("blank and minus") << " -1" << true << -1;
    QTest::addRow("letters") << "abc" << false << 0;
    QTest::addRow("empty") << "" << false << 0;
    QTest::addRow("a sign alone") << "+" << false << 0;
  }
  void takingTheThreshold() {
    QFETCH(QString, threshold);
    QFETCH(bool, ok);
    QFETCH(int, value);
    Panel p(false);
    p.Edit(IDC_THRESHOLD)->setText(threshold);
    QCOMPARE(p.dlg->UpdateData(true), ok);
    QCOMPARE(p.dlg->Threshold(), value);
    if (!ok) {
      QCOMPARE(p.prompter.boxes.size(), 1);
      QCOMPARE(p.prompter.boxes[0].text, QStringLiteral("请输入一个整数。"));
      QCOMPARE(p.prompter.boxes[0].caption, ApplicationName());
      QCOMPARE(p.dlg->focusWidget(), p.dlg->Control(IDC_THRESHOLD));
    }
  }

  void showingTheBoundValues() {
    Panel p(false);
    p.dlg->SetBoundValues(12, QStringLiteral("abc"), QStringLiteral("xyz"));
    p.dlg->UpdateData(false);
    QCOMPARE(p.Text(IDC_THRESHOLD), QStringLiteral("12"));
    QCOMPARE(p.Text(IDC_PARAM), QStringLiteral("abc"));
    QCOMPARE(p.Text(IDC_REPLY_TEXT), QStringLiteral("xyz"));
  }

  void enterAndEscapeEndTheWindow() {
    {
      Panel p(false);
      QTimer::singleShot(0, [&] { QTest::keyClick(p.dlg->Control(IDC_PORT_LIST), Qt::Key_Escape); });
      QCOMPARE(p.dlg->DoModal(), int(IDCANCEL));
    }
    {
      Panel p(false);
      QTimer::singleShot(0, [&] {
        p.Edit(IDC_THRESHOLD)->setFocus();
        QTest::keyClick(p.Edit(IDC_THRESHOLD), Qt::Key_Return);
      });
      QCOMPARE(p.dlg->DoModal(), int(IDOK));
      QCOMPARE(p.dlg->Threshold(), 400);
    }
    {
      Panel p(false);
      p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("x"));
      p.Edit(IDC_THRESHOLD)->setFocus();
      QTest::keyClick(p.Edit(IDC_THRESHOLD), Qt::Key_Return);
      QVERIFY(p.dlg->isVisible());
      QCOMPARE(p.prompter.boxes.value(0).text, QStringLiteral("请输入一个整数。"));
      // Enter on a focused push button clicks it instead.
      p.Button(IDC_LANGUAGE)->setFocus();
      QTest::keyClick(p.Button(IDC_LANGUAGE), Qt::Key_Return);
      QVERIFY(p.dlg->isVisible());
      QCOMPARE(p.Text(IDC_LANGUAGE), QStringLiteral("中文"));
    }
  }

  void enterInAnEditableListIsTheWindowsEnter_data() {
    QTest::addColumn<int>("list");
    QTest::addRow("baud list") << int(IDC_BAUD_LIST);
    QTest::addRow("speed list") << int(IDC_SPEED_LIST);
  }
  void enterInAnEditableListIsTheWindowsEnter() {
    // Typed into the baud or speed list, then Enter: no choice from the list, so no
    // reopen; the window's Enter takes the values and ends, or stays with one message.
    QFETCH(int, list);
    {
      Panel p(true);
      p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("x"));
      QLineEdit* typed = p.Combo(list)->lineEdit();
      typed->setFocus();
      typed->selectAll();
      QTest::keyClicks(typed, QStringLiteral("9600"));
      QTest::keyClick(typed, Qt::Key_Return);
      QVERIFY(p.dlg->isVisible());
      QCOMPARE(p.prompter.boxes.size(), 1);
      QCOMPARE(p.prompter.boxes[0].text, QStringLiteral("请输入一个整数。"));
      QVERIFY(TestPort().IsOpened());
      QCOMPARE(p.Combo(list)->count(), list == IDC_BAUD_LIST ? 12 : 100);  // nothing inserted
    }
    {
      Panel p(false);
      QTimer::singleShot(0, [&] {
        QLineEdit* typed = p.Combo(list)->lineEdit();
        typed->setFocus();
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("9600"));
        QTest::keyClick(typed, Qt::Key_Enter, Qt::KeypadModifier);
      });
      QCOMPARE(p.dlg->DoModal(), int(IDOK));
      QVERIFY(!TestPort().IsOpened());
      QVERIFY(p.prompter.boxes.isEmpty());
    }
  }

  void aTypedRateIsTakenAsTyped_data() {
    QTest::addColumn<QString>("typed");
    for (const char* typed : {"1920", "4", "11520"}) QTest::addRow("%s", typed) << QString::fromLatin1(typed);
  }
  void aTypedRateIsTakenAsTyped() {
    QFETCH(QString, typed);
    Panel p(false);
    QLineEdit* edit = p.Combo(IDC_BAUD_LIST)->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    QCOMPARE(p.Combo(IDC_BAUD_LIST)->currentText(), typed);
    p.Open();
    QCOMPARE(LineRate(p.pty.Master()), typed.toUInt());
  }

  void aboutFromTheContextMenu() {
    Panel p(false);
    QString caption, line, sure;
    p.prompter.Expect([&](QDialog& about) {
      caption = about.windowTitle();
      for (QLabel* l : about.findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("Gimbal"))) line = l->text();
      sure = about.findChild<QPushButton*>(QStringLiteral("1"))->text();
      about.findChild<QPushButton*>(QStringLiteral("1"))->click();
      return about.result();
    });
    QTimer::singleShot(0, [] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      // A failed check returns from here: the menu still closes, or the test would wait on it.
      const auto closing = qScopeGuard([menu] { menu->close(); });
      const QList<QAction*> actions = menu->actions();
      QCOMPARE(actions.size(), 6);
      QVERIFY(actions[0]->isSeparator());
      QCOMPARE(actions[1]->text(), QStringLiteral("通信记录(&T)..."));
      QCOMPARE(actions[2]->text(), QStringLiteral("视频(&V)..."));
      QCOMPARE(actions[3]->text(), QStringLiteral("回放(&R)..."));
      QCOMPARE(actions[4]->text(), QStringLiteral("手柄控制(&G)：不可用"));  // the controller layer is not started here
      QCOMPARE(actions[5]->text(), QStringLiteral("关于 ZELK(&A)..."));
      actions[5]->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(420, 330), p.dlg->mapToGlobal(QPoint(420, 330)));
    QApplication::sendEvent(p.dlg.get(), &event);
    QCOMPARE(p.prompter.dialogsRun, 1);
    QCOMPARE(caption, QStringLiteral("About"));
    QCOMPARE(line, QStringLiteral("Gimbal Test，V1.0"));
    QCOMPARE(sure, QStringLiteral("Sure"));
  }

  // Run by theCloseBoxEndsTheProcessAtOnce in a fresh process of this program (a fork
  // of a process with threads may inherit a lock that no thread will release).
  void closeBoxChild() {
    if (!qEnvironmentVariableIsSet("ZELK_CLOSE_BOX_CHILD")) QSKIP("run by theCloseBoxEndsTheProcessAtOnce");
    Panel p(true);
    p.dlg->close();
    ::_exit(3);  // only reached if the close box did not end the process
  }
  void theCloseBoxEndsTheProcessAtOnce() {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELK_CLOSE_BOX_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("closeBoxChild")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
  }

  void theProgramStartsAndEndsCleanly_data() {
    QTest::addColumn<int>("signal");  // how a session, a service manager or a terminal ends it
    QTest::addRow("SIGTERM") << SIGTERM;
    QTest::addRow("SIGINT") << SIGINT;
    QTest::addRow("SIGHUP") << SIGHUP;
  }
  void theProgramStartsAndEndsCleanly() {
    QFETCH(int, signal);
    TempConfig config;
    QProcess zelk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zelk.setProcessEnvironment(env);
    zelk.start(QStringLiteral(ZELK_EXE));
    QVERIFY(zelk.waitForStarted());
    QTest::qWait(500);
    QCOMPARE(zelk.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(zelk.processId()), signal);
    QVERIFY(zelk.waitForFinished(5000));
    QCOMPARE(zelk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zelk.exitCode(), 0);
    QVERIFY(QDir(config.Folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
