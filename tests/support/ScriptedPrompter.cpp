/*
 * Stands in for the user: boxes are recorded, and queued answers act on modal dialogs directly,
 * with no nested event loop started here. Each box is recorded before onBox runs, so the hook can
 * inspect it.
 */
#include "ScriptedPrompter.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

void ScriptedPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) {
  boxes.append(Box{text, caption, icon, owner != nullptr});
  if (onBox) onBox();
}

void ScriptedPrompter::ShowBox(const QString& text, const QString& caption, BoxIcon icon, std::function<void()> closed) {
  boxes.append(Box{text, caption, icon, false});
  if (onBox) onBox();
  if (!closed) return;
  if (keepBoxesOpen)
    openBoxes.push_back(std::move(closed));
  else
    closed();
}

void ScriptedPrompter::CloseOpenBoxes() {
  while (!openBoxes.empty()) {
    auto closed = std::move(openBoxes.front());
    // Removed before it runs, so a callback may open another box; this loop then closes that one
    // too.
    openBoxes.pop_front();
    closed();
  }
}

int ScriptedPrompter::RunModal(QDialog& dialog) {
  ++dialogsRun;
  // Comes back as the result if the answers run out and none has set another. An answer that
  // leaves the dialog visible hands it to the next.
  dialog.setResult(-99);
  dialog.show();
  while (!m_answers.empty()) {
    Answer a = std::move(m_answers.front());
    m_answers.pop_front();
    const int r = a(dialog);
    if (!dialog.isVisible()) return r;
  }
  dialog.hide();
  return dialog.result();
}

ScriptedPrompter::Answer TypeAndClick(const QString& field, const QString& text, const QString& button) {
  return [=](QDialog& d) {
    if (!field.isEmpty()) d.findChild<QLineEdit*>(field)->setText(text);
    if (!button.isEmpty()) d.findChild<QPushButton*>(button)->click();
    return d.result();
  };
}
