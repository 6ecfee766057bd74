/*
 * Works the panel's maintenance controls as an operator would and checks the outcome in the frames
 * that reach the pty, the texts in the widgets and the boxes the scripted prompter records. Two of
 * the tests go below the panel: one parses settings text directly, others run the access-code
 * dialog by itself on a temporary configuration. Dialogs run inside the click or DoModal call that
 * opens them, so their answers must be queued with Expect beforehand. Replies travel the other
 * way, through the pty and the event loop, so their effects are waited for and not read at once.
 */
#include "AccessCode.h"
#include "Panel.h"
#include "PassWord.h"
#include "Reply.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <sys/stat.h>

namespace {

// Runs the access-code dialog: types the code and confirms.
ScriptedPrompter::Answer Enter(const QString& code) { return TypeAndClick(QStringLiteral("1017"), code, QStringLiteral("1083")); }

// True only if the tool ended within 30 seconds with status 0; a tool that cannot be started also
// gives false. The code goes in on standard input, not as an argument.
bool SetCode(const QString& code) {
  QProcess tool;
  tool.start(QStringLiteral(ACCESS_TOOL));
  tool.write(code.toUtf8() + "\n");
  // Ends the tool's input once the pending bytes are written; a tool that reads to the end would
  // otherwise wait until the time limit.
  tool.closeWriteChannel();
  return tool.waitForFinished(30000) && tool.exitCode() == 0;
}

}  // namespace

// Qt Test runs the private slots; one whose name ends in _data fills the table for its namesake,
// which then runs once per row.
class MaintenanceTest : public QObject {
  Q_OBJECT

 private slots:
  void settingsFiles_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("configured");
    const QString head = QStringLiteral("# comment\n[AccessCode]\n");
    const QString three = QStringLiteral("stored=$argon2id$a\nlower=$argon2id$b\nupper=$argon2id$c\n");
    // No settings at all is not a problem, merely not configured.
    QTest::addRow("empty") << QString() << QString() << false;
    QTest::addRow("the three forms") << head + three << QString() << true;
    // The last line has no newline and must count all the same.
    QTest::addRow("spaces and CRs") << QStringLiteral("[AccessCode]\r\n stored = $argon2id$a\r\nlower=$argon2id$b\nupper=$argon2id$c")
                                    << QString() << true;
    QTest::addRow("other sections") << QStringLiteral("[Other]\nstored=x\n") + head + three << QString() << true;
    // A missing form belongs to no line, so the message names the keys instead. The two good
    // hashes are not kept: a partial set leaves the code unconfigured.
    QTest::addRow("a form missing") << head + QStringLiteral("stored=$argon2id$a\nlower=$argon2id$b\n")
                                    << QStringLiteral("stored、lower 和 upper 三项缺一不可") << false;
    QTest::addRow("an unknown key") << head + QStringLiteral("code=Quillon\n") << QStringLiteral("第 3 行") << false;
    QTest::addRow("no equals sign") << head + QStringLiteral("stored\n") << QStringLiteral("第 3 行") << false;
    QTest::addRow("not a hash") << head + QStringLiteral("stored=$argon2id$a\nlower=plain\n") << QStringLiteral("第 4 行") << false;
    QTest::addRow("a form twice") << head + three + QStringLiteral("upper=$argon2id$d\n") << QStringLiteral("第 6 行") << false;
    // Section names match whatever their case, so this counts as a second [AccessCode].
    QTest::addRow("the section twice") << head + three + QStringLiteral("[accesscode]\n") << QStringLiteral("[AccessCode] 出现了不止一次")
                                       << false;
  }
  void settingsFiles() {
    QFETCH(QString, text);
    QFETCH(QString, problem);
    QFETCH(bool, configured);
    // The parser is handed its test for a hash; here any value with the right prefix passes, which
    // lets the rows use short made-up hashes.
    const AccessSettings s =
        ParseAccessSettings(text.toStdString(), [](const std::string& v) { return v.rfind("$argon2id$", 0) == 0; });
    // An expected empty problem needs an exact comparison, since every string starts with the
    // empty one.
    if (problem.isEmpty())
      QCOMPARE(s.problem, problem);
    else
      QVERIFY2(s.problem.startsWith(problem), qPrintable(s.problem));
    // The hashes stand in the order stored, lower, upper, so index 2 is the upper form.
    QCOMPARE(!s.hashes[0].empty(), configured);
    if (configured) QCOMPARE(s.hashes[2], std::string("$argon2id$c"));
  }

  void thresholdFrames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("frame");  // null: refused
    // The number is read from the start of the text, what follows it is ignored, and the low 16
    // bits go out as four hex digits: 400 is 0190, -1 is FFFF, 65536 wraps to 0000 and
    // 99999999999999 leaves 3FFF.
    const std::pair<const char*, const char*> cases[] = {
        {"400", "#qjUG5rDRV50190"}, {"400abc", "#qjUG5rDRV50190"}, {" -1", "#qjUG5rDRV5FFFF"},
        {"4660", "#qjUG5rDRV51234"}, {"65536", "#qjUG5rDRV50000"}, {"abc", nullptr}, {"", nullptr},
        {"99999999999999", "#qjUG5rDRV53FFF"},
    };
    for (const auto& [typed, frame] : cases)
      QTest::addRow("'%s'", typed) << QString::fromLatin1(typed) << (frame ? QString::fromLatin1(frame) : QString());
  }
  void thresholdFrames() {
    QFETCH(QString, typed);
    QFETCH(QString, frame);
    Panel p;
    p.Edit(IDC_THRESHOLD)->setText(typed);
    p.Button(IDC_SET_THRESHOLD)->click();
    if (!frame.isNull()) {
      QCOMPARE(p.pty.TakeFrames(1), QStringList{frame});
      QCOMPARE(p.Text(IDC_THRESHOLD), QString::number(p.dlg->Threshold()));  // the show after the take
      QVERIFY(p.prompter.boxes.isEmpty());
    } else {
      QVERIFY(p.pty.TakeAll().isEmpty());
      QCOMPARE(p.prompter.boxes.size(), 1);
      QCOMPARE(p.prompter.boxes[0].text, QStringLiteral("请输入一个整数。"));
      QCOMPARE(p.Text(IDC_THRESHOLD), typed);
    }
  }

  void fixedDebugFrames() {
    Panel p;
    // The mode button alternates between two frames, so three clicks are needed to see it come
    // back to the first.
    for (int id : {IDC_DRIFT_MODE, IDC_DRIFT_MODE, IDC_DRIFT_MODE, IDC_DRIFT_DIR_SWITCH, IDC_DRIFT_DIR_QUERY, IDC_VERSION_QUERY, IDC_PARAM1_QUERY, IDC_PARAM2_QUERY}) p.Click(id);
    QCOMPARE(p.pty.TakeFrames(8), (QStringList{"#qjUG5rDRV20000", "#qjUG5rDRV30000", "#qjUG5rDRV20000", "#qjUG5rDRV40000",
                                               "#qjUG5rDRV60000", "#QJUG2rVER00", "#QJUG2rPA100", "#QJUG2rPA200"}));
  }

  void writesNeedTheAccessCodeOnce() {
    Panel p;
    // A wrong code leaves the same dialog open, so one run takes two answers: the code, then the
    // cancel that ends it.
    p.prompter.Expect(Enter(QStringLiteral("wrong")));
    p.prompter.Expect(TypeAndClick({}, {}, QStringLiteral("1084")));  // then "取消"
    p.Click(IDC_VERSION_SET);
    QCOMPARE(p.prompter.dialogsRun, 1);
    QCOMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.prompter.boxes[0].text, QStringLiteral("密码错误！"));
    QVERIFY(!p.Edit(IDC_PARAM)->isEnabled());

    p.prompter.Expect(Enter(QStringLiteral("Quillon")));
    // A different write button from the one refused above: the code guards them together, and one
    // grant opens the rest.
    p.Click(IDC_PARAM1_SET);
    QCOMPARE(p.prompter.dialogsRun, 2);
    QCOMPARE(p.prompter.boxes.last().text, QStringLiteral("密码验证通过！"));
    QVERIFY(p.Edit(IDC_PARAM)->isEnabled());
    QVERIFY(p.pty.TakeAll().isEmpty());  // the granting click sends nothing

    // The digit after UG is the length of the value in hex: V2.4.1 has 6 characters, the empty
    // value below gives 0, and the 14 letters give E.
    const std::pair<int, const char*> writes[] = {{IDC_VERSION_SET, "#qjUG6wVERV2.4.1"}, {IDC_PARAM1_SET, "#qjUG6wPA1V2.4.1"}, {IDC_PARAM2_SET, "#qjUG6wPA2V2.4.1"}};
    p.Edit(IDC_PARAM)->setText(QStringLiteral("V2.4.1"));
    for (const auto& [id, frame] : writes) {
      p.Click(id);
      QCOMPARE(p.pty.TakeFrames(1), QStringList{QString::fromLatin1(frame)});
    }
    QCOMPARE(p.prompter.dialogsRun, 2);
    // An empty value is still sent, as a frame with length 0 and nothing after the name.
    p.Edit(IDC_PARAM)->setText(QString());
    p.Click(IDC_VERSION_SET);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#qjUG0wVER"});
    p.Edit(IDC_PARAM)->setText(QStringLiteral("ABCDEFGHIJKLMN"));
    p.Click(IDC_PARAM2_SET);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#qjUGEwPA2ABCDEFGHIJKLMN"});
    // A failed take sends nothing.
    p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("no"));
    // The bad text is in the threshold field, not in the value this button writes: the click takes
    // that field too, and its failure holds back the write.
    p.Click(IDC_PARAM1_SET);
    QVERIFY(p.pty.TakeAll().isEmpty());
  }

  void theValueFieldTakesPrintableAsciiOnly() {
    Panel p(false);
    QLineEdit* field = p.Edit(IDC_PARAM);
    // Enabled by hand, since the field otherwise stays disabled until the access code is accepted.
    field->setEnabled(true);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ABCDEFGHIJKLMNO"));  // 15 typed, 14 kept
    QCOMPARE(field->text(), QStringLiteral("ABCDEFGHIJKLMN"));
    field->clear();
    for (const QString& typed : {QStringLiteral("a"), QStringLiteral("中"), QStringLiteral("é"), QStringLiteral("b")}) {
      // The event carries the text itself, so characters without a key of their own reach the
      // field's filter. The b after the two refused ones shows that typing goes on.
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
      QApplication::sendEvent(field, &key);
    }
    QCOMPARE(field->text(), QStringLiteral("ab"));
  }

  void repliesShowKindAndTextOnly_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("label");
    QTest::addRow("version") << int(zelk::ReplyKind::Version) << QStringLiteral("版本号");
    QTest::addRow("parameter one") << int(zelk::ReplyKind::ParamOne) << QStringLiteral("参数一");
    QTest::addRow("parameter two") << int(zelk::ReplyKind::ParamTwo) << QStringLiteral("参数二");
  }
  void repliesShowKindAndTextOnly() {
    QFETCH(int, kind);
    QFETCH(QString, label);
    Panel p;
    p.Edit(IDC_THRESHOLD)->setText(QStringLiteral("777"));  // typed, not sent
    const auto k = static_cast<zelk::ReplyKind>(kind);
    p.Reply(zelk::MaintenanceReply(k, "V3.1"));
    QTRY_COMPARE(p.Text(IDC_REPLY_KIND), label);
    QCOMPARE(p.Text(IDC_REPLY_TEXT), QStringLiteral("V3.1          "));
    // A shorter reply must leave nothing of the longer one: the text is 14 characters wide, filled
    // with spaces. The wait is on the text because the label is already right from the first
    // reply.
    p.Reply(zelk::MaintenanceReply(k, "x"));
    QTRY_COMPARE(p.Text(IDC_REPLY_TEXT), QStringLiteral("x             "));
    QCOMPARE(p.Text(IDC_REPLY_KIND), label);
    // The unsent 777 survives both replies, so showing a reply does not rewrite the other fields.
    QCOMPARE(p.Text(IDC_THRESHOLD), QStringLiteral("777"));
  }

  void directionReplies_data() {
    QTest::addColumn<char>("code");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("shown");
    QTest::addRow("1") << '1' << false << QStringLiteral("    方向：左");
    QTest::addRow("0") << '0' << false << QStringLiteral("    方向：右");
    QTest::addRow("1 in English") << '1' << true << QStringLiteral("Direction：left");
    QTest::addRow("0 in English") << '0' << true << QStringLiteral("Direction：right");
    QTest::addRow("2") << '2' << false << QString();
    QTest::addRow("2 in English") << '2' << true << QString();
  }
  void directionReplies() {
    QFETCH(char, code);
    QFETCH(bool, english);
    QFETCH(QString, shown);
    Panel p;
    if (english) p.Button(IDC_LANGUAGE)->click();
    p.Reply(zelk::DirectionReply(code));
    if (!shown.isEmpty()) {
      QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), shown);
    } else {
      // The field is empty from the start, so a polling comparison would pass before the reply
      // came; a fixed wait gives a wrong text time to appear.
      QTest::qWait(100);
      QCOMPARE(p.Text(IDC_DRIFT_DIR), QString());
    }
  }

  void theDialogTakesOrRefusesACode_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    // Three spellings pass: as set, all lower case and all upper case. QuilloN is none of these,
    // and spaces at either end are not trimmed.
    const std::pair<const char*, bool> cases[] = {
        {"Quillon", true}, {"quillon", true}, {"QUILLON", true}, {"QuilloN", false},
        {" Quillon", false}, {"Quillon ", false}, {"", false},
    };
    for (const auto& [typed, accepted] : cases) QTest::addRow("'%s'", typed) << QString::fromLatin1(typed) << accepted;
  }
  void theDialogTakesOrRefusesACode() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    TempConfig config;
    ScriptedPrompter boxes;
    PassWord dialog(boxes, AccessCode::Load());
    boxes.Expect(Enter(typed));
    const int result = dialog.DoModal();
    QCOMPARE(result, accepted ? 0 : -99);  // a refused code keeps the dialog open
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].caption, QStringLiteral("提示"));
    QCOMPARE(boxes.boxes[0].text, accepted ? QStringLiteral("密码验证通过！") : QStringLiteral("密码错误！"));
    QCOMPARE(boxes.boxes[0].icon, accepted ? BoxIcon::Information : BoxIcon::Error);
    QVERIFY(boxes.boxes[0].owned);
    QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("1017"))->text(), typed);
  }

  // The dialog's results are 0 for an accepted code, -1 for the cancel button and 2 for Escape.
  // Each case needs a new dialog, while the prompter is shared so that its boxes add up.
  void theDialogsButtonsAndKeys() {
    TempConfig config;
    ScriptedPrompter boxes;
    {
      PassWord dialog(boxes, AccessCode::Load());
      boxes.Expect(TypeAndClick({}, {}, QStringLiteral("1084")));
      QCOMPARE(dialog.DoModal(), -1);
    }
    {
      PassWord dialog(boxes, AccessCode::Load());
      boxes.Expect([](QDialog& d) {
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
      });
      QCOMPARE(dialog.DoModal(), 2);
    }
    {
      PassWord dialog(boxes, AccessCode::Load());
      boxes.Expect([](QDialog& d) {
        auto* field = d.findChild<QLineEdit*>(QStringLiteral("1017"));
        // The focus starts on the confirm button, not the field. The values -5 and -6 match no
        // result of the dialog, so a failure tells which check it was.
        if (d.focusWidget() != d.findChild<QWidget*>(QStringLiteral("1083"))) return -5;
        if (field->echoMode() != QLineEdit::Password) return -6;
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("quillon"));
        QTest::keyClick(field, Qt::Key_Return);
        return d.result();
      });
      QCOMPARE(dialog.DoModal(), 0);
    }
    {
      PassWord dialog(boxes, AccessCode::Load());
      boxes.Expect([](QDialog& d) {
        QWidget* cancel = d.findChild<QWidget*>(QStringLiteral("1084"));
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);  // Enter on a focused button clicks it
        return d.result();
      });
      QCOMPARE(dialog.DoModal(), -1);
    }
    // The one box is from the accepted code; leaving by cancel or Escape says nothing.
    QCOMPARE(boxes.boxes.size(), 1);
  }

  void aConfiguredCodeIsKeptAsHashesOnly() {
    TempConfig config;
    QVERIFY(SetCode(QStringLiteral("Falcon-7")));
    const QString path = AccessCode::SettingsPath();
    struct stat st {};
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Three forms are hashed, so none of the three may be found in plain text.
    for (const char* form : {"Falcon-7", "falcon-7", "FALCON-7"}) QVERIFY(!content.contains(form));
    QCOMPARE(content.count("$argon2id$"), 3);

    const AccessCode code = AccessCode::Load();
    QVERIFY(code.Problem().isEmpty());
    for (const char* typed : {"Falcon-7", "falcon-7", "FALCON-7"}) QVERIFY2(code.Accepts(QString::fromLatin1(typed)), typed);
    // The configured code replaces Quillon, which is now refused; fALCON-7 is not one of the three
    // forms.
    for (const char* typed : {"Quillon", "fALCON-7", "Falcon-7 ", ""}) QVERIFY2(!code.Accepts(QString::fromLatin1(typed)), typed);
  }

  void aBrokenSettingsFileRefusesEverything() {
    Panel p;
    // The file is written after the panel was built and still counts, so the settings are read
    // later than that, by the time a code is asked for.
    QFile file(AccessCode::SettingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[AccessCode]\nstored=Quillon\n");
    // The buffered text must be on disk before the click reads the file.
    file.close();
    p.prompter.Expect(Enter(QStringLiteral("Quillon")));
    p.prompter.Expect(TypeAndClick({}, {}, QStringLiteral("1084")));
    p.Click(IDC_VERSION_SET);
    // The settings problem comes first, naming the file but not the value in it; then the refusal,
    // although the typed code equals the text in the file.
    QCOMPARE(p.prompter.boxes.size(), 2);
    QVERIFY(p.prompter.boxes[0].text.contains(QStringLiteral("zelk.conf")));
    QVERIFY(!p.prompter.boxes[0].text.contains(QStringLiteral("Quillon")));
    QCOMPARE(p.prompter.boxes[1].text, QStringLiteral("密码错误！"));
    QVERIFY(!p.Edit(IDC_PARAM)->isEnabled());
    // Said once only.
    p.prompter.Expect(TypeAndClick({}, {}, QStringLiteral("1084")));
    // The dialog is cancelled without a code, so a third box could only be the settings problem
    // said again.
    p.Click(IDC_VERSION_SET);
    QCOMPARE(p.prompter.boxes.size(), 2);
  }
};

// Supplies main with the application object that widgets need; the include after it brings in the
// meta-object code for a class declared in a source file.
QTEST_MAIN(MaintenanceTest)
#include "maintenance_test.moc"
