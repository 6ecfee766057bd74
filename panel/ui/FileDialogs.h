// File choosers in the panel's language: Qt's own dialog, whose words are set here (the
// desktop's would speak the desktop's language, not the panel's).
#pragma once

#include <QFileDialog>

// `dialog` in English or Chinese: its labels and buttons.
void SpeakPanelLanguage(QFileDialog& dialog, bool english);
// Qt's own words (a file dialog's columns, buttons' tips and menus, a text field's menu)
// in the panel's language: Qt's Chinese installed while the panel speaks Chinese. Where
// Debian's translations of Qt are not installed, Qt's words stay English.
void SpeakQtLanguage(bool english);
// A file to save to (empty: none chosen), asked in the panel's language.
QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter, bool english);
