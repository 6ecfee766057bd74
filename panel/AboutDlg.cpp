#include "AboutDlg.h"

#include "DialogTemplate.h"

#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const DialogSpec& spec = AboutDialogTemplate();
  setWindowTitle(QString::fromUtf8(spec.caption));
  setFont(DialogFont(spec.pointSize));
  const auto controls = BuildControls(this, spec);
  const DialogUnits units(font());
  setFixedSize(units.X(spec.width), units.Y(spec.height));
  connect(qobject_cast<QPushButton*>(controls.at(1)), &QPushButton::clicked, this, &QDialog::accept);
}
