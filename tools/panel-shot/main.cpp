// Renders the main window offscreen to PNG files, for the README: the window as it
// opens, then at its full height in Chinese and in English.
//   panel-shot OUT_DIR [--dialogs]   (--dialogs: the About box and the access-code dialog too)
#include "AboutDlg.h"
#include "Resource.h"
#include "AccessCode.h"
#include "PassWord.h"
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
  void ShowBox(const QString&, const QString&, BoxIcon, std::function<void()> closed) override {
    if (closed) closed();
  }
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
  bool ok = dlg.grab().save(out + QStringLiteral("/panel-start.png"));
  dlg.resize(dlg.width(), dlg.maximumHeight());
  app.processEvents();
  ok = dlg.grab().save(out + QStringLiteral("/panel-zh.png")) && ok;
  qobject_cast<QPushButton*>(dlg.Control(IDC_LANGUAGE))->click();
  app.processEvents();
  ok = dlg.grab().save(out + QStringLiteral("/panel-en.png")) && ok;
  if (argc > 2 && QByteArray(argv[2]) == "--dialogs") {
    CAboutDlg about(&dlg);
    about.show();
    app.processEvents();
    ok = about.grab().save(out + QStringLiteral("/about.png")) && ok;
    PassWord password(prompter, AccessCode::Load(), &dlg);
    password.show();
    app.processEvents();
    ok = password.grab().save(out + QStringLiteral("/password.png")) && ok;
  }
  std::printf("%s\n", ok ? "written" : "failed");
  return ok ? 0 : 1;
}
