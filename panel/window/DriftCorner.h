// The drift corner of the window: the lock, the two hold buttons that trim the drift,
// the poll of its value, the mode, and the value and direction the gimbal replies. The
// pacing is the drift part's; this is what of it the window shows and starts.
#pragma once

#include "DriftPacer.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class DriftTimers;
class GimbalSession;
class QWidget;

class DriftCorner : public QObject {
 public:
  // `control` finds the window's controls by id (Resource.h); frames go to the
  // session's line, and its drift replies come here.
  DriftCorner(std::function<QWidget*(int)> control, GimbalSession& session);
  ~DriftCorner() override;

  void StartPolling();  // the poll's timer, once the window is made
  void Lock();
  void Press(int buttonId);
  void Release(int buttonId);
  void Tick(int timerId);  // a tick of a drift timer (Resource.h)
  void SwitchMode();
  void TogglePolling();
  void SetEnglish(bool english);


  bool Polling() const { return m_polling; }
  std::int16_t Value() const { return m_value; }
  // Interval of a drift timer in ms, 0 when it is not running.
  int TimerInterval(int timerId) const;
  // The timers keep their intervals but their ticks no longer come by themselves: a
  // test then calls Tick itself, so that its pacing holds on a slow machine too.
  void DriveTimersByHand();

 private:
  void ShowPolling();
  void OnValue(std::int16_t value);
  void OnDirection(char code);

  std::function<QWidget*(int)> m_control;
  drift::DriftPacer m_drift;
  std::unique_ptr<DriftTimers> m_timers;
  bool m_polling = false;
  bool m_english = false;
  std::int16_t m_value = 0;
};
