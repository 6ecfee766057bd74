/*
 * Joins the drift pacer to the window. Presses, releases, the lock, the mode switch, timer ticks
 * and drift replies go to the pacer, and what it returns is handed to the timers to execute. The
 * timers send frames through the session's line and call Tick back, which closes the loop. Session
 * replies also update the value and direction labels.
 */
#include "DriftCorner.h"

#include "DriftTimers.h"
#include "GimbalSession.h"
#include "Language.h"
#include "Resource.h"
#include "Texts.h"

#include <QLabel>
#include <QPushButton>

// The send callback keeps a reference to the session's line, so the session must outlive the
// timers.
DriftCorner::DriftCorner(std::function<QWidget*(int)> control, GimbalSession& session)
    : m_control(std::move(control)),
      m_timers(std::make_unique<DriftTimers>([&line = session.TheLine()](zelk::FrameId f) { line.Send(f); }, [this](int id) { Tick(id); },
                                             nullptr)) {
  connect(&session, &GimbalSession::replied, this, [this](const zelk::Reply& r) {
    if (r.kind == zelk::ReplyKind::DriftValue) OnValue(r.value);
    if (r.kind == zelk::ReplyKind::Direction) OnDirection(r.code);
  });
}

// Defaulted here because the unique_ptr needs the complete DriftTimers to destroy it.
DriftCorner::~DriftCorner() = default;

void DriftCorner::StartPolling() { m_timers->Timer(TIMER_DRIFT_POLL).start(kDriftPollMs); }

void DriftCorner::Lock() { m_timers->Execute(m_drift.Lock()); }

void DriftCorner::Press(int buttonId) { m_timers->Execute(m_drift.Press(DriftTimers::SideOf(buttonId))); }

void DriftCorner::Release(int buttonId) { m_timers->Execute(m_drift.Release(DriftTimers::SideOf(buttonId))); }

// The poll's timer is started whether or not polling is on; the pacer learns m_polling at each
// tick, so toggling touches no timer.
void DriftCorner::Tick(int timerId) { m_timers->Execute(m_drift.Tick(DriftTimers::Of(timerId), m_polling)); }

void DriftCorner::SwitchMode() { m_timers->Execute(m_drift.ModeSwitch()); }

void DriftCorner::TogglePolling() {
  m_polling = !m_polling;
  ShowPolling();
}

void DriftCorner::SetEnglish(bool english) {
  m_english = english;
  SwitchShownText(*qobject_cast<QLabel*>(m_control(IDC_DRIFT_DIR)), {&texts::kDirectionLeft, &texts::kDirectionRight}, english);
  ShowPolling();
}

void DriftCorner::ShowPolling() {
  qobject_cast<QPushButton*>(m_control(IDC_DRIFT_POLLING))->setText((m_polling ? texts::kPollingOn : texts::kPollingOff).In(m_english));
}

void DriftCorner::OnValue(std::int16_t value) {
  m_value = value;
  qobject_cast<QLabel*>(m_control(IDC_DRIFT_VALUE))->setText(QString::number(value));
  m_timers->Execute(m_drift.DriftReply());
}

void DriftCorner::OnDirection(char code) {
  // Another code leaves the label as it was.
  if (code == '1' || code == '0')
    qobject_cast<QLabel*>(m_control(IDC_DRIFT_DIR))->setText((code == '1' ? texts::kDirectionLeft : texts::kDirectionRight).In(m_english));
}

int DriftCorner::TimerInterval(int timerId) const { return m_timers->Interval(timerId); }

void DriftCorner::DriveTimersByHand() { m_timers->ByHand(); }
