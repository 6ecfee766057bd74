/*
 * Puts texts in the chosen language onto widgets found by control id, and translates labels whose
 * text depends on state by recognising what they show now.
 */
#include "Language.h"

#include "Texts.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

void ShowFixedTexts(QWidget& window, const std::map<int, QWidget*>& controls, bool english) {
  for (const TextPair& p : FixedTextPairs()) {
    const QString text = QString::fromUtf8(english ? p.english : p.chinese);
    if (p.target == kWindowTitle) {
      window.setWindowTitle(text);
      continue;
    }
    const auto it = controls.find(p.target);
    // An id without a widget gives null, which fails all three casts, so that pair is skipped.
    QWidget* w = it == controls.end() ? nullptr : it->second;
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      b->setText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      g->setTitle(text);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(text);
    }
  }
}

void SwitchShownText(QLabel& label, std::initializer_list<const StateText*> texts, bool english) {
  for (const StateText* t : texts) {
    // Going to English, the label is compared with each Chinese text; one that matches none keeps
    // its text.
    if (label.text() == t->In(!english)) {
      label.setText(t->In(english));
      return;
    }
  }
}
