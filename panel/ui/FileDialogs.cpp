#include "FileDialogs.h"

#include "Texts.h"

void SpeakPanelLanguage(QFileDialog& dialog, bool english) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setLabelText(QFileDialog::LookIn, texts::kFileLookIn.In(english));
  dialog.setLabelText(QFileDialog::FileName, texts::kFileName.In(english));
  dialog.setLabelText(QFileDialog::FileType, texts::kFileType.In(english));
  dialog.setLabelText(QFileDialog::Accept, (dialog.acceptMode() == QFileDialog::AcceptSave ? texts::kFileSave : texts::kFileOpen).In(english));
  dialog.setLabelText(QFileDialog::Reject, texts::kFileCancel.In(english));
}

QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter, bool english) {
  QFileDialog dialog(parent, title, suggested, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  SpeakPanelLanguage(dialog, english);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}
