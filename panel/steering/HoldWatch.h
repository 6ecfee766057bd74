// The mouse holds of a window's hold buttons: a press starts what the button holds, its
// release ends it, once. Watches the whole application, never swallowing an event, and
// ends a hold as its release would when the release can no longer reach its button:
// another window (a menu, a list's popup, a tooltip, a box, a dialog) is shown, the
// window loses activation, the mouse goes to another widget or to a grab of another
// widget, or the button goes away. Also keeps the double-click rule: only the second
// of two quick presses on the same button is the second press of a double click, which
// starts nothing.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <functional>

class QMouseEvent;
class QWidget;

class HoldWatch : public QObject {
  Q_OBJECT

 public:
  struct Host {
    std::function<int(const QWidget*)> holdId;  // the button's id, 0 for any other widget
    std::function<QWidget*(int)> control;       // the button of an id
    std::function<bool()> armed;                // presses start holds (the port is open)
    std::function<void(int)> press, release;    // what a hold starts and ends
  };

  HoldWatch(QWidget& window, Host host);
  ~HoldWatch() override;

  // Ends the hold under way, if any, as its release would; its real release then
  // does nothing more. Before a box or a dialog, and when the window ends.
  void EndInterrupted();
  int Held() const { return m_heldId; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnMouseEvent(QWidget* w, QMouseEvent* e);
  bool IsSecondPressOn(const QWidget* w) const;
  void FlushPendingPress();

  QWidget& m_window;
  Host m_host;
  struct PressSeen {
    QPointer<QWidget> widget;
    quint64 time = 0;
    QEvent::Type type = QEvent::None;
    bool secondOfDouble = false;
  };
  PressSeen m_lastPress, m_previousPress;  // the last two left presses anywhere
  int m_pendingPressId = 0;  // press seen, frame not yet sent
  int m_heldId = 0;          // hold button pressed while armed, until released
  int m_interruptedId = 0;   // hold ended early: its real release does nothing more
};
