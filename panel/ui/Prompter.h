// Every message box and modal dialog of the panel goes through here, so that tests
// can answer them without a person.
#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

enum class BoxIcon { None, Error, Information };

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A box with an OK button; returns when it has been closed. owner may be null.
  virtual void MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) = 0;
  // A box with an OK button that belongs to no window and blocks nothing: returns at
  // once, and calls `closed` (if set) when the operator has closed the box.
  virtual void ShowBox(const QString& text, const QString& caption, BoxIcon icon, std::function<void()> closed) = 0;
  // Runs the dialog modally and returns its result.
  virtual int RunModal(QDialog& dialog) = 0;
};

class QtPrompter : public Prompter {
 public:
  void MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) override;
  void ShowBox(const QString& text, const QString& caption, BoxIcon icon, std::function<void()> closed) override;
  int RunModal(QDialog& dialog) override;
};

// The caption of a box that has none of its own: the executable's name without
// its extension.
QString ApplicationName();
