// Answers the panel's boxes and dialogs in tests: boxes are recorded and closed at
// once; each modal dialog is handed to the next scripted answer.
#pragma once

#include "Prompter.h"

#include <QList>
#include <QString>
#include <deque>
#include <functional>

class ScriptedPrompter : public Prompter {
 public:
  struct Box {
    QString text;
    QString caption;
    BoxIcon icon;
    bool owned;
  };
  using Answer = std::function<int(QDialog&)>;

  void MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) override;
  void ShowBox(const QString& text, const QString& caption, BoxIcon icon, std::function<void()> closed) override;
  int RunModal(QDialog& dialog) override;
  // Closes the boxes that ShowBox left open, oldest first.
  void CloseOpenBoxes();

  void Expect(Answer answer) { m_answers.push_back(std::move(answer)); }
  // Runs while a box is "open", before it is closed.
  std::function<void()> onBox;

  QList<Box> boxes;
  int dialogsRun = 0;
  // Boxes of ShowBox stay open until CloseOpenBoxes; otherwise they close at once.
  bool keepBoxesOpen = false;
  std::deque<std::function<void()>> openBoxes;

 private:
  std::deque<Answer> m_answers;
};

// Types text into the dialog's field with this object name, clicks the button with that
// name, and returns the dialog's result if it ended, else keeps trying the next answer.
ScriptedPrompter::Answer TypeAndClick(const QString& field, const QString& text, const QString& button);
