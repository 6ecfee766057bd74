// The main window: the gimbal, camera, drift and maintenance controls, the serial
// link's corner, and the handlers behind every control.
#pragma once

#include "Settings.h"
#include "StartOptions.h"
#include "AccessGate.h"
#include "Bindings.h"
#include "GimbalSession.h"
#include "Line.h"
#include "PanelWindows.h"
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

class ButtonsSteering;
class DriftCorner;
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

class CZELKDlg : public QDialog {
  Q_OBJECT

 public:
  // The window shows the session and steers through it; the session outlives it.
  CZELKDlg(Prompter& prompter, GimbalSession& session, QWidget* parent = nullptr);
  ~CZELKDlg() override;

  // Runs the window modally; IDOK or IDCANCEL when it ends normally.
  int DoModal();

  // Writes the checksum at buffer[count] and buffer[count + 1] and hands count + 2
  // bytes to the link. Touches no other byte.
  void SendFrame(char* buffer, signed char count);
  static char HexDigit(unsigned char nibble);

  // The gimbal's replies, as the session decoded them (the port's own news is the port
  // corner's).
  void OnReply(const zelk::Reply& reply);

  // Take (true): controls into the bound values, stopping at the first field that
  // fails, with the framework's message. Show (false): the values into the controls.
  bool UpdateData(bool saveAndValidate);

  QWidget* Control(int id) const;
  template <typename W>
  W* As(int id) const { return qobject_cast<W*>(Control(id)); }
  // The drift corner: its holds, its poll and the value the gimbal said.
  DriftCorner& Drift() { return *m_drift; }
  // What the command line asked for, applied once the window is up: the language,
  // then the port, chosen as the operator would choose it.
  void SetStartOptions(const StartOptions& options) { m_start = options; }
  // The settings as read at start; their problems are said once the window is up.
  void SetSettings(const settings::Values& values, const QString& path) {
    m_settings = values;
    m_settingsPath = path;
    m_windows->SetSettings(values, path);
  }
  // The windows of its own, from its context menu (PanelWindows).
  TrafficWindow* OpenTraffic() { return m_windows->OpenTraffic(); }
  VideoView* OpenVideo(const QString& address = {}) { return m_windows->OpenVideo(address); }
  ReviewWindow* OpenReview(const QString& file = {}) { return m_windows->OpenReview(file); }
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

  bool OnListKey(QWidget* w, QKeyEvent* e);
  void EndSteering();  // every source's motions and an aim, each stopped once
  void ApplyStartOptions();

  void OnBnClickedSetThreshold();
  void OnBnClickedWrite(int id);
  void OnBnClickedLanguage();
  void OnAbout();

  bool m_bPortOpen = false;
  bool m_bEnglish = false;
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
  GimbalSession& m_session;
  Line& m_line;
  std::unique_ptr<DriftCorner> m_drift;
  AccessGate m_access;
  std::unique_ptr<ButtonsSteering> m_buttons;
  std::unique_ptr<PanelWindows> m_windows;
  GamepadControl* m_gamepad = nullptr;
  StartOptions m_start;
  bool m_ending = false;     // the dialog is ending normally, not by the close box
  OuterSize* m_outerSize = nullptr;
};
