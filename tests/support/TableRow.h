// Names the row of a table of cases that a failed check stopped in, as a failed QCOMPARE
// or QVERIFY returns from the test function through this guard.
#pragma once

#include <QString>
#include <QTest>

class TableRow {
 public:
  explicit TableRow(QString name) : m_name(std::move(name)) {}
  explicit TableRow(const char* name) : m_name(QString::fromUtf8(name)) {}
  ~TableRow() {
    if (QTest::currentTestFailed()) qWarning("failed in the row: %s", qPrintable(m_name));
  }
  TableRow(const TableRow&) = delete;
  TableRow& operator=(const TableRow&) = delete;

 private:
  QString m_name;
};
