/*
 * Builds a fixed-size dialog from a layout template and lets one of its buttons accept it.
 */
#include "AboutDlg.h"

#include "DialogTemplate.h"

#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const DialogLayout& layout = AboutDialogTemplate();
  setWindowTitle(QString::fromUtf8(layout.caption));
  setFont(DialogFont(layout.pointSize));
  const auto controls = BuildControls(this, layout);
  // Taken after setFont, because the pixel size is worked out from this font.
  const DialogUnits units(font());
  setFixedSize(units.X(layout.width), units.Y(layout.height));
  connect(qobject_cast<QPushButton*>(controls.at(1)), &QPushButton::clicked, this, &QDialog::accept);
}
