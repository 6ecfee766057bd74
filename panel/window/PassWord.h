// The access-code dialog of the maintenance writes. Results: 0 accepted, -1 "取消",
// 2 Esc or the close box.
#pragma once

#include "AccessCode.h"

#include <QDialog>

class Prompter;
class QLineEdit;

class PassWord : public QDialog {
  Q_OBJECT

 public:
  PassWord(Prompter& prompter, AccessCode code, QWidget* parent = nullptr);
  int DoModal();

  QString m_strAccessCode;

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnConfirm();
  void OnCancel();

  Prompter& m_prompter;
  AccessCode m_code;
  QLineEdit* m_field = nullptr;
  QWidget* m_confirm = nullptr;
};
