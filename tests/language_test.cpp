/*
 * Checks that the panel's texts, its file dialogs and Qt's own words follow the language button in
 * both directions. The panel opens in Chinese, and each click on IDC_LANGUAGE switches to the
 * other language, so the tests click, compare and often click back. Fixed texts are compared with
 * the FixedTextPairs table, while texts that depend on the port, the polling or a reply are
 * checked in the states that produce them.
 */
#include "DialogTemplate.h"
#include "FileDialogs.h"
#include "Panel.h"
#include "Reply.h"
#include "Texts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QSet>
#include <QTest>

#include <memory>

// Shown lets the tests treat the window title like any other row of the table: kWindowTitle stands
// for no control, so its text is read from the dialog itself.
class LanguageTest : public QObject {
  Q_OBJECT

  static QString Shown(Panel& p, int target) { return target == kWindowTitle ? p.dlg->windowTitle() : p.Text(target); }

 private slots:
  // The file choosers speak the panel's language, not the desktop's.
  void fileDialogsSpeakThePanelsLanguage() {
    for (const bool english : {false, true})
      for (const auto mode : {QFileDialog::AcceptOpen, QFileDialog::AcceptSave}) {
        QFileDialog dialog;
        // Set before the texts are, because the accept button's word depends on it: Save for
        // saving, Open for opening.
        dialog.setAcceptMode(mode);
        SpeakPanelLanguage(dialog, english);
        QStringList shown;
        for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) shown << b->text();
        for (const QLabel* l : dialog.findChildren<QLabel*>()) shown << l->text();
        const QStringList wanted = english ? QStringList{mode == QFileDialog::AcceptSave ? "Save" : "Open", "Cancel", "File name:", "Files of type:"}
                                           : QStringList{mode == QFileDialog::AcceptSave ? "保存" : "打开", "取消", "文件名：", "文件类型："};
        for (const QString& w : wanted) QVERIFY2(shown.contains(w), qPrintable(w + QStringLiteral(" not in ") + shown.join(QStringLiteral(" | "))));
      }
  }

  // Qt's own words follow the panel too: a file dialog's buttons' tips and a text field's
  // menu, in Chinese while the panel is, back in English with it.
  void qtsOwnWordsFollowThePanel() {
    Panel p;
    // The language argument stays false on every call, so a difference between two results comes
    // from Qt's own translation, which the panel switches. If the button is not found, its tip is
    // an empty text and the comparison fails instead of crashing. The caller owns the menu that
    // createStandardContextMenu returns, hence the unique_ptr.
    const auto shown = [] {
      QFileDialog dialog;
      SpeakPanelLanguage(dialog, false);
      auto* detail = dialog.findChild<QToolButton*>(QStringLiteral("detailModeButton"));
      QLineEdit field;
      std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
      QStringList actions;
      for (const QAction* a : menu->actions()) actions << a->text();
      return QStringList{detail ? detail->toolTip() : QString(), actions.join(QLatin1Char('|'))};
    };
    const QStringList chinese = shown();
    QVERIFY2(chinese[0] == QStringLiteral("详情视图") && chinese[1].contains(QStringLiteral("复制")), qPrintable(chinese.join(QLatin1Char(' '))));
    p.Click(IDC_LANGUAGE);
    const QStringList english = shown();
    QVERIFY2(english[0] == QStringLiteral("Detail View") && english[1].contains(QStringLiteral("&Copy")), qPrintable(english.join(QLatin1Char(' '))));
    p.Click(IDC_LANGUAGE);
    // Back in Chinese, the words must be exactly those of the start, so nothing English may
    // linger.
    QCOMPARE(shown(), chinese);
  }

  // 跟随 is the gimbal's own follow mode: its tooltip says so, and where following an
  // object is, in the panel's language.
  void theFollowModeSaysWhatItIs() {
    Panel p;
    QVERIFY(p.dlg->Control(IDC_FOLLOW)->toolTip().startsWith(QStringLiteral("云台的跟随模式")));
    p.Click(IDC_LANGUAGE);
    QVERIFY(p.dlg->Control(IDC_FOLLOW)->toolTip().contains(QStringLiteral("Shift+click it in the video view")));
  }

  void everyFixedRowSwitchesBothWays() {
    Panel p;
    // One row a target, and every target is there.
    QSet<int> targets;
    for (const TextPair& row : FixedTextPairs()) {
      // With two rows for one control the later would overwrite the earlier, and the comparisons
      // below could not both hold.
      QVERIFY2(!targets.contains(row.target), qPrintable(QString::number(row.target)));
      targets.insert(row.target);
      QVERIFY(row.target == kWindowTitle || p.dlg->Control(row.target));
    }
    // Opening shows the template's texts; only 1056 and 1057 differ from the table.
    for (const TextPair& row : FixedTextPairs()) {
      // The two drift buttons open with a wording of their own. The table's wording appears once
      // the language has been switched there and back, as checked further down, so the opening
      // state is not the same as the state after two clicks.
      const QString expected = row.target == IDC_DRIFT_PLUS   ? QStringLiteral("校漂+")
                               : row.target == IDC_DRIFT_MINUS ? QStringLiteral("校漂-")
                                                    : QString::fromUtf8(row.chinese);
      QCOMPARE(Shown(p, row.target), expected);
    }
    // Noted before the first click and compared after each of the two, so a text that changes in
    // just one language is caught too.
    QStringList unchanged;  // texts that no switch may touch
    const int never[] = {IDC_MENU_OK, IDC_IRC, IDC_OTHER_GROUP, IDC_VERSION_SET, IDC_VERSION_QUERY, IDC_PARAM1_SET, IDC_PARAM1_QUERY, IDC_PARAM2_SET, IDC_PARAM2_QUERY};
    for (int id : never) unchanged << p.Text(id);
    p.Click(IDC_LANGUAGE);
    for (const TextPair& row : FixedTextPairs()) QCOMPARE(Shown(p, row.target), QString::fromUtf8(row.english));
    for (int i = 0; i < int(std::size(never)); ++i) QCOMPARE(p.Text(never[i]), unchanged[i]);
    p.Click(IDC_LANGUAGE);
    for (const TextPair& row : FixedTextPairs()) QCOMPARE(Shown(p, row.target), QString::fromUtf8(row.chinese));
    QCOMPARE(p.Text(IDC_DRIFT_PLUS), QStringLiteral("漂移+"));
    QCOMPARE(p.Text(IDC_DRIFT_MINUS), QStringLiteral("漂移-"));
    for (int i = 0; i < int(std::size(never)); ++i) QCOMPARE(p.Text(never[i]), unchanged[i]);
    // The unnamed labels of the template are never switched either.
    QStringList labels;
    // These labels have no object name and so cannot be reached by a control number; they are
    // searched for among all the labels.
    for (QLabel* l : p.dlg->findChildren<QLabel*>()) if (l->objectName().isEmpty()) labels << l->text();
    QVERIFY(labels.contains(QStringLiteral("V2.4.1")));
    QVERIFY(labels.contains(QStringLiteral("Norvane科技有限公司")));
    QVERIFY(p.pty.TakeAll().isEmpty());  // the switch writes nothing
  }

  // The port and polling buttons depend on two things, the language and whether the function is
  // on. Each must keep the other when one changes, so both are switched in turn.
  void stateTextsFollowTheLanguage() {
    Panel p(false);
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("打开串口"));
    p.Click(IDC_LANGUAGE);
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("Open"));
    QCOMPARE(p.Text(IDC_DRIFT_POLLING), QStringLiteral("Query Drift Open"));
    QCOMPARE(p.Text(IDC_DRIFT_DIR), QString());  // an empty direction label stays empty
    p.Open();
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("Close"));
    p.Click(IDC_DRIFT_POLLING);
    QCOMPARE(p.Text(IDC_DRIFT_POLLING), QStringLiteral("Query Drift Close"));
    p.Reply(zelk::DirectionReply('0'));
    // The reply comes in over the pty and is handled by the event loop, so the text is waited for.
    // '0' means right and '1' means left.
    QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("Direction：right"));
    p.Click(IDC_LANGUAGE);
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("关闭串口"));
    QCOMPARE(p.Text(IDC_DRIFT_POLLING), QStringLiteral("关闭查询漂移值"));
    // The label is put into the other language at once from the last direction known, without a
    // new reply. The Chinese form has four leading spaces that the English one lacks.
    QCOMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("    方向：右"));
    p.Reply(zelk::DirectionReply('1'));
    QTRY_COMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("    方向：左"));
    p.Click(IDC_LANGUAGE);
    QCOMPARE(p.Text(IDC_DRIFT_DIR), QStringLiteral("Direction：left"));
    p.Button(IDC_OPEN_PORT)->click();
    QCOMPARE(p.Text(IDC_OPEN_PORT), QStringLiteral("Open"));
    // Replies keep their Chinese kind in English.
    p.Open();
    p.Reply(zelk::MaintenanceReply(zelk::ReplyKind::ParamOne, "p"));
    QTRY_COMPARE(p.Text(IDC_REPLY_KIND), QStringLiteral("参数一"));
  }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
