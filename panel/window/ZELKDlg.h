// The main window: the gimbal, camera, drift and maintenance controls, the serial
// link's corner, and the handlers behind every control.
#pragma once

#include "Settings.h"
#include "StartOptions.h"
#include "AccessGate.h"
#include "Bindings.h"
#include "DriftPacer.h"
#include "DriftTimers.h"
#include "GimbalSession.h"
#include "HoldWatch.h"
#include "Line.h"
#include "Prompter.h"
#include "Resource.h"
#include "Reply.h"
#include "SerialPort.h"

#include <QDialog>
#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class Gamepad;
class GamepadControl;
class OuterSize;
class PortCorner;
class GamepadSteering;
class TrafficRecorder;
class TrafficWindow;
class VideoView;
class ReviewWindow;

class QComboBox;
class QLabel;
class QKeyEvent;
class QLineEdit;
class QMouseEvent;
class QPushButton;

namespace zelk { enum class FrameId; }

// What the window works with and does not own: the application's port and its
// traffic record.
struct PanelParts {
  CSerialPort& port;
  TrafficRecorder& traffic;
};

class CZELKDlg : public QDialog {
  Q_OBJECT

 public:
  CZELKDlg(Prompter& prompter, PanelParts parts, QWidget* parent = nullptr);
  ~CZELKDlg() override;

  // Runs the window modally; IDOK or IDCANCEL when it ends normally.
  int DoModal();

  // Writes the checksum at buffer[count] and buffer[count + 1] and hands count + 2
  // bytes to the link. Touches no other byte.
  void SendFrame(char* buffer, signed char count);
  static char HexDigit(unsigned char nibble);

  // What the session says of the port and the gimbal (GimbalSession's signals).
  void OnReply(const zelk::Reply& reply);
  void OnPortReport(const QString& caption, const QString& text, std::function<void()> closed);
  void OnPortGivenUp(bool stopsLost);
  void OnTlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail);
  void OnDeadMan(int stops);

  // Reactions to the gimbal's replies.
  void OnMaintenanceReply(zelk::ReplyKind kind, const QString& value);
  void OnDirectionReply(char code);
  void OnDriftValueReply(std::int16_t value);

  // The hold timers of the drift buttons and the drift poll (Resource.h).
  void OnTimer(int id);

  // Port corner.
  void FillBaudList();
  void OnBnClickedOpenPort();
  void OnCbnSelchangePortSettings();

  // Take (true): controls into the bound values, stopping at the first field that
  // fails, with the framework's message. Show (false): the values into the controls.
  bool UpdateData(bool saveAndValidate);

  QWidget* Control(int id) const;
  template <typename W>
  W* As(int id) const { return qobject_cast<W*>(Control(id)); }
  // Interval of a drift timer in ms, 0 when it is not running.
  int TimerInterval(int id) const;
  // The timers keep their intervals but their ticks no longer reach OnTimer: a test
  // then calls OnTimer itself, so that its pacing holds on a slow machine too.
  void DriveTimersByHand() { m_timers->ByHand(); }
  // What the command line asked for, applied once the window is up: the language,
  // then the port, chosen as the operator would choose it.
  void SetStartOptions(const StartOptions& options) { m_start = options; }
  // The settings as read at start; their problems are said once the window is up.
  void SetSettings(const settings::Values& values, const QString& path) {
    m_settings = values;
    m_settingsPath = path;
  }
  // The traffic window, made on first use; shown and raised.
  TrafficWindow* OpenTraffic();
  // The video view, on `address` when one is given.
  VideoView* OpenVideo(const QString& address = {});
  // A recording reviewed; without a file, the operator chooses one (not modal).
  ReviewWindow* OpenReview(const QString& file = {});
  // Starts the controller layer with the [gamepad] settings (once the window is up;
  // tests that steer call it themselves, loading SDL at once for its virtual joystick).
  void StartGamepad(bool loadNow = false);
  Gamepad* GamepadLayer() const;
  GamepadSteering* Steering() const;
  // What goes to the gimbal and what moves there, and the port's owner.
  Line& TheLine() { return m_line; }
  GimbalSession& Session() { return m_session; }
  // The settings' problems, in one box in the window's language (the access code's
  // are said when it is used).
  void SaySettingsProblems();
  // The context menu's gamepad entry: steering on or off, remembered in zelk.conf.
  void SetGamepadEnabled(bool on);

  // The window's state, as the bound values and flags hold it.
  bool PortOpen() const { return m_bPortOpen; }
  bool PortsListed() const;  // the first port list is in
  bool English() const { return m_bEnglish; }
  bool QueryDrift() const { return m_bQueryDrift; }
  std::int16_t DriftValue() const { return m_nDriftValue; }
  int Threshold() const { return m_nThreshold; }
  // The bound values before an UpdateData(false).
  void SetBoundValues(int threshold, const QString& param, const QString& replyText) {
    m_nThreshold = threshold;
    m_strParam = param;
    m_strReplyText = replyText;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 public slots:
  void done(int result) override;
  void accept() override;
  void reject() override;

 private:
  void OnInitDialog();
  void ConnectHandlers();
  void SetPortState(bool open);

  void Send(zelk::FrameId id) { m_line.Send(id); }

  int HoldId(const QObject* o) const;
  bool OnListKey(QWidget* w, QKeyEvent* e);
  void OnHoldPress(int id);
  void OnHoldRelease(int id);
  void EndSteering();  // every source's motions and an aim, each stopped once
  void OnDriftPress(int id);
  void OnDriftRelease(int id);
  void ApplyStartOptions();

  void OnBnClickedLock();
  void OnBnClickedDriftPolling();
  void OnBnClickedDriftMode();
  void OnBnClickedSetThreshold();
  void OnBnClickedWrite(int id);
  void OnBnClickedLanguage();
  void OnAbout();

  bool m_bPortOpen = false;
  bool m_bEnglish = false;
  bool m_bQueryDrift = false;
  std::int16_t m_nDriftValue = 0;
  int m_nThreshold = 0;
  QString m_strParam;
  QString m_strReplyText;

  QComboBox* m_cbBaud = nullptr;
  QComboBox* m_cbPort = nullptr;
  QComboBox* m_cbSpeed = nullptr;

  GuardedPrompter m_prompter;  // ends a hold before any box or dialog
  CSerialPort& m_port;
  TrafficRecorder& m_record;
  settings::Values m_settings;
  QString m_settingsPath;
  std::map<int, QWidget*> m_controls;
  std::unique_ptr<PortCorner> m_corner;
  DriftTimers* m_timers = nullptr;
  GimbalSession m_session;
  Line& m_line;
  drift::DriftPacer m_drift;
  AccessGate m_access;
  HoldWatch* m_holds = nullptr;
  std::set<int> m_halted;
  bool m_videoHintsDismissed = false;  // held at speed 0: its one frame went with the press
  QPointer<TrafficWindow> m_traffic;
  QPointer<VideoView> m_videoView;
  QPointer<ReviewWindow> m_review;
  QString m_recordFolder;  // --record: the recordings' folder of this run
  GamepadControl* m_gamepad = nullptr;
  StartOptions m_start;
  bool m_ending = false;     // the dialog is ending normally, not by the close box
  OuterSize* m_outerSize = nullptr;
};
