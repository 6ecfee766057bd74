// File choosers in the panel's language: Qt's own dialog, whose words are set here (the
// desktop's would speak the desktop's language, not the panel's).
#pragma once

#include <QFileDialog>

// `dialog` in English or Chinese: its labels and buttons.
void SpeakPanelLanguage(QFileDialog& dialog, bool english);
// A file to save to (empty: none chosen), asked in the panel's language.
QString AskSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter, bool english);
