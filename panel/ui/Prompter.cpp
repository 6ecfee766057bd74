#include "Prompter.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>

namespace {
QMessageBox::Icon Icon(BoxIcon icon) {
  return icon == BoxIcon::Error ? QMessageBox::Critical
         : icon == BoxIcon::Information ? QMessageBox::Information
                                        : QMessageBox::NoIcon;
}
// The window a box belongs to on screen: the active one, else the first shown.
QWidget* Anchor() {
  if (QWidget* w = QApplication::activeWindow()) return w->window();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !qobject_cast<QMessageBox*>(w) && w->windowType() != Qt::Popup) return w;
  return nullptr;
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
  // Modeless and owned by no window, but transient for the panel, so that a window
  // manager puts it above the panel instead of beneath it.
  if (QWidget* anchor = Anchor(); anchor && anchor->windowHandle()) {
    box->winId();
    box->windowHandle()->setTransientParent(anchor->windowHandle());
  }
  box->show();
  box->raise();
  box->activateWindow();
}

int QtPrompter::RunModal(QDialog& dialog) { return dialog.exec(); }

QString ApplicationName() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
