// The second yardstick for start-up: the panel's 68 controls from its template in a
// plain Qt dialog, and nothing of the panel (no port, no settings, no handlers). What
// the panel takes beyond this is the panel's own (bench/startup-compare.sh).
#include "DialogTemplate.h"

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog dialog;
  ApplyTemplate(&dialog, MainDialogTemplate(), DialogSize::Fixed);
  dialog.show();
  return app.exec();
}
