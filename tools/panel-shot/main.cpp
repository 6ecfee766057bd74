// Renders the main window offscreen to PNG files, for the README: the window at its
// full height, in Chinese and then in English.
//   panel-shot OUT_DIR
#include "Prompter.h"
#include "ZELKDlg.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <cstdio>

namespace {
class SilentPrompter : public Prompter {
 public:
  void MessageBox(QWidget*, const QString&, const QString&, BoxIcon) override {}
  int RunModal(QDialog&) override { return -1; }
};
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);
  SilentPrompter prompter;
  CZELKDlg dlg(prompter);
  dlg.show();
  app.processEvents();
  dlg.resize(dlg.width(), dlg.maximumHeight());
  app.processEvents();
  bool ok = dlg.grab().save(out + QStringLiteral("/panel-zh.png"));
  qobject_cast<QPushButton*>(dlg.Control(1046))->click();
  app.processEvents();
  ok = dlg.grab().save(out + QStringLiteral("/panel-en.png")) && ok;
  dlg.resize(dlg.width(), dlg.minimumHeight());
  qobject_cast<QPushButton*>(dlg.Control(1046))->click();
  app.processEvents();
  ok = dlg.grab().save(out + QStringLiteral("/panel-start.png")) && ok;
  std::printf("%s\n", ok ? "written" : "failed");
  return ok ? 0 : 1;
}
