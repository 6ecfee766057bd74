#include "DialogTemplate.h"
#include "Panel.h"
#include "Reply.h"
#include "Texts.h"

#include <QTest>

class LanguageTest : public QObject {
  Q_OBJECT

  static QString Shown(Panel& p, int target) { return target == kWindowTitle ? p.dlg->windowTitle() : p.Text(target); }

 private slots:
  void everyFixedRowSwitchesBothWays() {
    Panel p;
    // Opening shows the template's texts; only 1056 and 1057 differ from the table.
    for (const TextPair& row : FixedTextPairs()) {
      const QString expected = row.target == 1056   ? QStringLiteral("校漂+")
                               : row.target == 1057 ? QStringLiteral("校漂-")
                                                    : QString::fromUtf8(row.chinese);
      QCOMPARE(Shown(p, row.target), expected);
    }
    QStringList unchanged;  // texts that no switch may touch
    const int never[] = {1041, 1054, 1082, 1073, 1074, 1075, 1076, 1077, 1078};
    for (int id : never) unchanged << p.Text(id);
    p.Click(1046);
    for (const TextPair& row : FixedTextPairs()) QCOMPARE(Shown(p, row.target), QString::fromUtf8(row.english));
    for (int i = 0; i < int(std::size(never)); ++i) QCOMPARE(p.Text(never[i]), unchanged[i]);
    p.Click(1046);
    for (const TextPair& row : FixedTextPairs()) QCOMPARE(Shown(p, row.target), QString::fromUtf8(row.chinese));
    QCOMPARE(p.Text(1056), QStringLiteral("漂移+"));
    QCOMPARE(p.Text(1057), QStringLiteral("漂移-"));
    for (int i = 0; i < int(std::size(never)); ++i) QCOMPARE(p.Text(never[i]), unchanged[i]);
    // The unnamed labels of the template are never switched either.
    QStringList labels;
    for (QLabel* l : p.dlg->findChildren<QLabel*>()) if (l->objectName().isEmpty()) labels << l->text();
    QVERIFY(labels.contains(QStringLiteral("V2.4.1")));
    QVERIFY(labels.contains(QStringLiteral("Norvane科技有限公司")));
    QVERIFY(p.pty.TakeAll().isEmpty());  // the switch writes nothing
  }

  void stateTextsFollowTheLanguage() {
    Panel p(false);
    QCOMPARE(p.Text(1008), QStringLiteral("打开串口"));
    p.Click(1046);
    QCOMPARE(p.Text(1008), QStringLiteral("Open"));
    QCOMPARE(p.Text(1086), QStringLiteral("Query Drift Open"));
    QCOMPARE(p.Text(1070), QString());  // an empty direction label stays empty
    p.Open();
    QCOMPARE(p.Text(1008), QStringLiteral("Close"));
    p.Click(1086);
    QCOMPARE(p.Text(1086), QStringLiteral("Query Drift Close"));
    p.Reply(zelk::DirectionReply('0'));
    QTRY_COMPARE(p.Text(1070), QStringLiteral("Direction：right"));
    p.Click(1046);
    QCOMPARE(p.Text(1008), QStringLiteral("关闭串口"));
    QCOMPARE(p.Text(1086), QStringLiteral("关闭查询漂移值"));
    QCOMPARE(p.Text(1070), QStringLiteral("    方向：右"));
    p.Reply(zelk::DirectionReply('1'));
    QTRY_COMPARE(p.Text(1070), QStringLiteral("    方向：左"));
    p.Click(1046);
    QCOMPARE(p.Text(1070), QStringLiteral("Direction：left"));
    p.Button(1008)->click();
    QCOMPARE(p.Text(1008), QStringLiteral("Open"));
    // Replies keep their Chinese kind in English.
    p.Open();
    p.Reply(zelk::MaintenanceReply(zelk::ReplyKind::ParamOne, "p"));
    QTRY_COMPARE(p.Text(1079), QStringLiteral("参数一"));
  }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
