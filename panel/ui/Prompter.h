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

// Runs `first` before every box and dialog of `inner`: a window ends its holds so,
// whose releases would not reach their buttons once a box is up.
class GuardedPrompter : public Prompter {
 public:
  GuardedPrompter(Prompter& inner, std::function<void()> first) : m_inner(inner), m_first(std::move(first)) {}
  void MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) override {
    m_first();
    m_inner.MessageBox(owner, text, caption, icon);
  }
  void ShowBox(const QString& text, const QString& caption, BoxIcon icon, std::function<void()> closed) override {
    m_first();
    m_inner.ShowBox(text, caption, icon, std::move(closed));
  }
  int RunModal(QDialog& dialog) override {
    m_first();
    return m_inner.RunModal(dialog);
  }

 private:
  Prompter& m_inner;
  std::function<void()> m_first;
};

// The caption of a box that has none of its own: the executable's name without
// its extension.
QString ApplicationName();
