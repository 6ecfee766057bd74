/*
 * Puts file choosers and Qt's own texts into English or Chinese: a dialog's labels are set one by
 * one, the rest goes through one application-wide translator, switched by a separate call.
 */
#include "FileDialogs.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "Texts.h"

void SpeakPanelLanguage(QFileDialog& dialog, bool english) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setLabelText(QFileDialog::LookIn, texts::kFileLookIn.In(english));
  dialog.setLabelText(QFileDialog::FileName, texts::kFileName.In(english));
  dialog.setLabelText(QFileDialog::FileType, texts::kFileType.In(english));
  // Chosen from the mode as it stands now, so the accept mode must be set before this call.
  dialog.setLabelText(QFileDialog::Accept, (dialog.acceptMode() == QFileDialog::AcceptSave ? texts::kFileSave : texts::kFileOpen).In(english));
  dialog.setLabelText(QFileDialog::Reject, texts::kFileCancel.In(english));
}

void SpeakQtLanguage(bool english) {
  static QTranslator* chinese = nullptr;
  static bool installed = false;
  if (!chinese) {
    chinese = new QTranslator(QCoreApplication::instance());
    // Tried once per run: after a failed load the translator stays empty and later calls return
    // below.
    if (!chinese->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) qWarning("no Chinese for Qt's own words");
  }
  // English wanted with nothing installed, or Chinese wanted and already installed: the state
  // holds, so no second install.
  if (english == !installed || chinese->isEmpty()) return;
  installed = english ? !QCoreApplication::removeTranslator(chinese) : QCoreApplication::installTranslator(chinese);
}

QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter, bool english) {
  QFileDialog dialog(parent, title, suggested, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  SpeakPanelLanguage(dialog, english);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}
