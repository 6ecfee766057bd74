/*
 * Asks for the access code in a fixed-size modal dialog and checks it on confirm. A refused code
 * gets an error box and leaves the dialog open for another try, while acceptance, cancel and Esc
 * each end it with their own result.
 */
#include "PassWord.h"
#include "Resource.h"

#include "DialogTemplate.h"
#include "Prompter.h"
#include "Texts.h"

#include <QLineEdit>
#include <QPushButton>

PassWord::PassWord(Prompter& prompter, AccessCode code, QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_code(std::move(code)) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const auto controls = ApplyTemplate(this, PassWordDialogTemplate(), DialogSize::Fixed);
  m_field = qobject_cast<QLineEdit*>(controls.at(IDC_PASSWORD));
  m_confirm = controls.at(IDC_PASSWORD_OK);
  connect(qobject_cast<QPushButton*>(m_confirm), &QPushButton::clicked, this, [this] { OnConfirm(); });
  connect(qobject_cast<QPushButton*>(controls.at(IDC_PASSWORD_CANCEL)), &QPushButton::clicked, this, [this] { OnCancel(); });
}

int PassWord::DoModal() { return m_prompter.RunModal(*this); }

void PassWord::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_confirm->setFocus();
}

void PassWord::OnConfirm() {
  // Stored before the check, so m_strAccessCode holds the last confirmed try even when it was
  // refused.
  m_strAccessCode = m_field->text();
  const QString caption = QString::fromUtf8(texts::kPrompt);
  if (!m_code.Accepts(m_strAccessCode)) {
    m_prompter.MessageBox(this, QString::fromUtf8(texts::kWrongCode), caption, BoxIcon::Error);
    return;
  }
  m_prompter.MessageBox(this, QString::fromUtf8(texts::kCodeAccepted), caption, BoxIcon::Information);
  // Here 0 means accepted although it equals QDialog::Rejected, so callers must compare the number
  // itself.
  done(0);
}

void PassWord::OnCancel() { done(-1); }

void PassWord::reject() { done(2); }
