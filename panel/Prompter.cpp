/*
 * Shows message boxes and dialogs through Qt, each call returning only when the user has closed
 * the window, and takes the application's name from its executable.
 */
#include "Prompter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>

void QtPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) {
  QMessageBox box(icon == BoxIcon::Error ? QMessageBox::Critical
                  : icon == BoxIcon::Information ? QMessageBox::Information
                                                 : QMessageBox::NoIcon,
                  caption, text, QMessageBox::Ok, owner);
  box.exec();
}

int QtPrompter::RunModal(QDialog& dialog) { return dialog.exec(); }

QString ApplicationName() {
  // Only the last suffix is dropped: "panel.1.exe" gives "panel.1".
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
