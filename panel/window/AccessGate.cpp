/*
 * Keeps a grant for as long as the object lives, while a refusal is not kept, so the next Ask
 * loads the code afresh and opens the dialog again.
 */
#include "AccessGate.h"

#include "AccessCode.h"
#include "PassWord.h"
#include "Prompter.h"

bool AccessGate::Ask(QWidget& owner, Prompter& prompter) {
  if (m_granted) return true;
  const AccessCode code = AccessCode::Load();
  if (!code.Problem().isEmpty() && !m_problemSaid) {
    m_problemSaid = true;
    prompter.MessageBox(&owner, code.Problem(), ApplicationName(), BoxIcon::Error);
  }
  PassWord dialog(prompter, code, &owner);
  m_granted = dialog.DoModal() == 0;
  return m_granted;
}
