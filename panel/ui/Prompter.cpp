#include "Prompter.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {
QMessageBox::Icon Icon(BoxIcon icon) {
  return icon == BoxIcon::Error ? QMessageBox::Critical
         : icon == BoxIcon::Information ? QMessageBox::Information
                                        : QMessageBox::NoIcon;
}
}  // namespace

void QtPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) {
  QMessageBox box(Icon(icon), caption, text, QMessageBox::Ok, owner);
  box.exec();
}

void QtPrompter::ShowBox(const QString& text, const QString& caption, BoxIcon icon, std::function<void()> closed) {
  auto* box = new QMessageBox(Icon(icon), caption, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  if (closed) QObject::connect(box, &QMessageBox::finished, box, [closed] { closed(); });
  box->show();
}

int QtPrompter::RunModal(QDialog& dialog) { return dialog.exec(); }

QString ApplicationName() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
