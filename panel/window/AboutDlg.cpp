/*
 * Builds a fixed-size dialog from a template and closes it as accepted when its IDOK button is
 * clicked.
 */
#include "AboutDlg.h"

#include "DialogTemplate.h"
#include "Resource.h"

#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const auto controls = ApplyTemplate(this, AboutDialogTemplate(), DialogSize::Fixed);
  connect(qobject_cast<QPushButton*>(controls.at(IDOK)), &QPushButton::clicked, this, &QDialog::accept);
}
