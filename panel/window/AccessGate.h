// The maintenance writes' access code, asked once a run: a settings problem that makes
// every code fail is said once, then the code dialog.
#pragma once

class Prompter;
class QWidget;

class AccessGate {
 public:
  bool Granted() const { return m_granted; }
  // Asks for the code; true once it has been accepted in this run.
  bool Ask(QWidget& owner, Prompter& prompter);

 private:
  bool m_granted = false;
  bool m_problemSaid = false;
};
