#include "ZELKDlg.h"

#include "AboutDlg.h"
#include "Bindings.h"
#include "Catalogue.h"
#include "ConfigFolder.h"
#include "DialogTemplate.h"
#include "FileDialogs.h"
#include "Frame.h"
#include "GamepadControl.h"
#include "Language.h"
#include "LinkTexts.h"
#include "OuterSize.h"
#include "PortCorner.h"
#include "ProblemText.h"
#include "Texts.h"
#include "TrafficRecorder.h"
#include "TrafficWindow.h"
#include "ReviewWindow.h"
#include "VideoView.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace {

constexpr int kOuterWidth = 435;
constexpr int kOuterMinHeight = 365;
constexpr int kOuterMaxHeight = 630;

QString Utf8(const char* s) { return QString::fromUtf8(s); }

}  // namespace

CZELKDlg::CZELKDlg(Prompter& prompter, PanelParts parts, QWidget* parent)
    : QDialog(parent), m_prompter(prompter, [this] {
        if (m_holds) m_holds->EndInterrupted();
      }), m_port(parts.port), m_record(parts.traffic), m_session(parts.port, parts.traffic), m_line(m_session.TheLine()) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  m_controls = ApplyTemplate(this, MainDialogTemplate(), DialogSize::Own);  // sizes: OnInitDialog

  m_cbBaud = qobject_cast<QComboBox*>(Control(IDC_BAUD_LIST));
  m_cbPort = qobject_cast<QComboBox*>(Control(IDC_PORT_LIST));
  m_cbSpeed = qobject_cast<QComboBox*>(Control(IDC_SPEED_LIST));
  m_corner = std::make_unique<PortCorner>(*this, m_prompter, m_cbPort, m_cbBaud, qobject_cast<QPushButton*>(Control(IDC_OPEN_PORT)),
                                          qobject_cast<QLabel*>(Control(IDC_PORT_LAMP)));

  // No default push button here: Qt would otherwise make the first auto-default one
  // (1008) the default and draw it so. Enter is handled in keyPressEvent.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  for (QComboBox* list : {m_cbBaud, m_cbSpeed}) {
    list->installEventFilter(this);
    if (list->lineEdit()) list->lineEdit()->installEventFilter(this);
  }
  HoldWatch::Host holds;
  holds.holdId = [this](const QWidget* w) { return HoldId(w); };
  holds.control = [this](int id) { return Control(id); };
  holds.armed = [this] { return m_bPortOpen; };
  holds.press = [this](int id) { OnHoldPress(id); };
  holds.release = [this](int id) { OnHoldRelease(id); };
  m_holds = new HoldWatch(*this, std::move(holds));
  m_timers = new DriftTimers([this](zelk::FrameId f) { Send(f); }, [this](int id) { OnTimer(id); }, this);
  ConnectHandlers();
  OnInitDialog();
  m_gamepad = new GamepadControl(m_line, this);
  connect(&m_session, &GimbalSession::replied, this, &CZELKDlg::OnReply);
  connect(&m_session, &GimbalSession::reported, this, &CZELKDlg::OnPortReport);
  connect(&m_session, &GimbalSession::givenUp, this, &CZELKDlg::OnPortGivenUp);
  connect(&m_session, &GimbalSession::tlsRefused, this, &CZELKDlg::OnTlsRefused);
  connect(&m_session, &GimbalSession::deadMan, this, &CZELKDlg::OnDeadMan);
  m_record.onLogStopped = [this](const std::string& path, const std::string& error) {
    m_prompter.ShowBox(texts::kLogStopped.In(m_bEnglish).arg(QString::fromLocal8Bit(path.c_str()), QString::fromLocal8Bit(error.c_str())),
                       ApplicationName(), BoxIcon::Error, {});
  };
}

CZELKDlg::~CZELKDlg() {
  // The parts that steer go while the line they steer through is still here.
  delete m_videoView.data();
  delete m_review.data();
  delete m_gamepad;
  m_gamepad = nullptr;
  m_record.onLogStopped = nullptr;
  m_record.onEntry = nullptr;
  delete m_holds;  // before the controls it watches
  SpeakQtLanguage(true);  // Qt's words are the window's language only while it stands
  m_holds = nullptr;
}

QWidget* CZELKDlg::Control(int id) const {
  const auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

int CZELKDlg::TimerInterval(int id) const { return m_timers->Interval(id); }

void CZELKDlg::ConnectHandlers() {
  auto onClick = [this](int id, auto handler) {
    connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, handler);
  };
  onClick(IDC_OPEN_PORT, [this] { OnBnClickedOpenPort(); });
  onClick(IDC_REFRESH_PORTS, [this] { m_corner->FillPortList(m_port.PortsFolder()); });
  onClick(IDC_LOCK, [this] { OnBnClickedLock(); });
  onClick(IDC_DRIFT_POLLING, [this] { OnBnClickedDriftPolling(); });
  onClick(IDC_DRIFT_MODE, [this] { OnBnClickedDriftMode(); });
  onClick(IDC_SET_THRESHOLD, [this] { OnBnClickedSetThreshold(); });
  for (int id : {IDC_VERSION_SET, IDC_PARAM1_SET, IDC_PARAM2_SET}) onClick(id, [this, id] { OnBnClickedWrite(id); });
  onClick(IDC_LANGUAGE, [this] { OnBnClickedLanguage(); });
  // Every other button sends its one frame.
  for (const Binding& b : Bindings())
    if (b.trigger == Trigger::Click) onClick(b.control, [this, frame = b.frame] { Send(frame); });
  // A choice from the list, not a change made by the program or by typing.
  connect(m_cbPort, &QComboBox::activated, this, [this] { OnCbnSelchangePortSettings(); });
  connect(m_cbBaud, &QComboBox::activated, this, [this] { OnCbnSelchangePortSettings(); });
  // The sources that steer at the speed chosen here read it from the line.
  connect(m_cbSpeed, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { m_line.SetChosenSpeed(zelk::ReadDecimal(text.toStdString()).value); });
}

void CZELKDlg::OnInitDialog() {
  UpdateData(false);
  QLineEdit* param = As<QLineEdit>(IDC_PARAM);
  param->setMaxLength(static_cast<int>(zelk::kMaxTextData));
  // One byte a character on the wire: printable ASCII only.
  param->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x20-\\x7E]{0,%1}").arg(zelk::kMaxTextData)), param));
  setWindowIcon(QIcon(PngImage(QStringLiteral(":/res/icon128.png"))));
  FillBaudList();
  // After the window is up: listing the ports beside its first showing slows it down.
  QTimer::singleShot(0, this, [this] { m_corner->StartPortList(m_port.PortsFolder()); });
  for (int i = 0; i < 100; ++i) m_cbSpeed->addItem(QString::number(i));
  m_cbSpeed->setCurrentIndex(50);
  m_bPortOpen = false;
  param->setEnabled(false);
  As<QLineEdit>(IDC_THRESHOLD)->setText(QStringLiteral("400"));
  m_timers->Timer(TIMER_DRIFT_POLL).start(kDriftPollMs);
  m_outerSize = new OuterSize(*this, kOuterWidth, kOuterMinHeight, kOuterMaxHeight);
  Control(IDC_FOLLOW)->setToolTip(texts::kFollowModeTip.In(m_bEnglish));
  SpeakQtLanguage(m_bEnglish);
  m_cbPort->setFocus();
}

int CZELKDlg::DoModal() {
  m_ending = false;
  QTimer::singleShot(0, this, [this] {
    ApplyStartOptions();
    SaySettingsProblems();
    StartGamepad();
  });
  return exec();
}

void CZELKDlg::ApplyStartOptions() {
  const StartOptions start = std::exchange(m_start, {});
  if (start.english && !m_bEnglish) OnBnClickedLanguage();
  m_recordFolder = start.record;
  if (!start.video.isEmpty()) {
    VideoView* view = OpenVideo(start.video);
    if (!start.record.isEmpty()) view->Record(true);
  }
  if (!start.review.isEmpty()) OpenReview(start.review);
  if (!start.port.isEmpty()) m_corner->WhenListed([this, port = start.port] {
    if (m_corner->Choose(port)) return OnCbnSelchangePortSettings();
    m_prompter.ShowBox(texts::kPortNotListed.In(m_bEnglish).arg(port), ApplicationName(), BoxIcon::Error, {});
  });
}

bool CZELKDlg::event(QEvent* e) {
  const bool handled = QDialog::event(e);
  if (m_outerSize) m_outerSize->Handled(e);
  return handled;
}

void CZELKDlg::done(int result) {
  m_ending = true;
  EndSteering();
  QDialog::done(result);
}

// Enter outside a push button: the bound values must take, then the window ends.
void CZELKDlg::accept() {
  if (UpdateData(true)) done(IDOK);
}

void CZELKDlg::reject() { done(IDCANCEL); }

void CZELKDlg::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
      b->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(e);
}

// The close box ends the process at once: no frame, no destructor; the line's own
// process writes the stops of what still moves (the stick, a pulse) and ends its link in
// order, after us.
void CZELKDlg::closeEvent(QCloseEvent* e) {
  if (m_ending) {
    QDialog::closeEvent(e);
    return;
  }
  if (m_line.Ledger().Moving()) m_port.ClosePort();
  ::_exit(0);
}

void CZELKDlg::SaySettingsProblems() {
  const QString said = settings::SayProblems(m_settings, m_settingsPath, m_bEnglish);
  if (!said.isEmpty()) m_prompter.ShowBox(said, ApplicationName(), BoxIcon::Error, {});
}

Gamepad* CZELKDlg::GamepadLayer() const { return m_gamepad->Layer(); }
GamepadSteering* CZELKDlg::Steering() const { return &m_gamepad->Steering(); }

void CZELKDlg::StartGamepad(bool loadNow) { m_gamepad->Start(m_settings, loadNow); }

void CZELKDlg::SetGamepadEnabled(bool on) {
  const std::string path = m_settingsPath.isEmpty() ? settings::FilePath() : m_settingsPath.toStdString();
  const std::string error = m_gamepad->SetEnabled(on, path);
  if (!error.empty())
    m_prompter.ShowBox(texts::kCannotSaveSettings.In(m_bEnglish).arg(QString::fromStdString(path), QString::fromStdString(error)),
                       ApplicationName(), BoxIcon::Error, {});
}

void CZELKDlg::OnAbout() {
  CAboutDlg about(this);
  m_prompter.RunModal(about);
}

void CZELKDlg::SendFrame(char* buffer, signed char count) {
  zelk::PutChecksum(buffer, static_cast<std::size_t>(count));
  m_line.SendWire(std::string_view(buffer, static_cast<std::size_t>(count + 2)));
}

char CZELKDlg::HexDigit(unsigned char nibble) { return zelk::HexDigit(nibble); }

void CZELKDlg::FillBaudList() { m_corner->FillBaudList(); }

void CZELKDlg::EndSteering() {
  if (m_holds) m_holds->EndInterrupted();  // a hold ends as its release would, once
  m_gamepad->Steering().EndAll();
  if (m_videoView) m_videoView->EndSteering();
  m_line.EndAll();
}

bool CZELKDlg::PortsListed() const { return m_corner->Listed(); }

void CZELKDlg::SetPortState(bool open) {
  m_bPortOpen = open;
  m_corner->ShowState(open, m_bEnglish);
}

void CZELKDlg::OnBnClickedOpenPort() {
  UpdateData(true);  // a failed take has shown its message; the toggle goes on
  const unsigned port = m_corner->Port(), baud = m_corner->Baud();
  m_port.CatchUp();  // a hang-up the line has told and this thread not yet served
  if (m_port.IsOpened()) {
    EndSteering();  // while the stops can still go out
    m_line.Close();  // the sources that steer through it are told
    m_bPortOpen = false;
    UpdateData(true);
    SetPortState(false);
    return;
  }
  if (m_session.Open(port, baud)) {
    m_bPortOpen = true;
    UpdateData(true);
    SetPortState(true);
    m_gamepad->Steering().PortOpened();
  }
}

void CZELKDlg::OnCbnSelchangePortSettings() {
  if (m_port.IsOpened()) OnBnClickedOpenPort();
  OnBnClickedOpenPort();
}

// The link's boxes belong to no window: the panel goes on working while one is up.
void CZELKDlg::OnPortReport(const QString& caption, const QString& text, std::function<void()> closed) {
  m_prompter.ShowBox(text, caption, BoxIcon::Error, std::move(closed));
}

// The line is gone: say so on the button and the lamp, and stop the hold buttons. The
// port wrote the stops of what moved; when it could not, the operator must know.
void CZELKDlg::OnPortGivenUp(bool stopsLost) {
  SetPortState(false);
  if (stopsLost) m_prompter.ShowBox(texts::kStopsLost.In(m_bEnglish), ApplicationName(), BoxIcon::Error, {});
}

// A TLS server refused: why, in the window's language; what an open link says of itself, in the record.
void CZELKDlg::OnTlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail) {
  m_prompter.ShowBox(TlsRefusedText(portNumber, why, detail, m_bEnglish), ApplicationName(), BoxIcon::Error, {});
}

// The window thread stood still past the line's bound, and the line stopped what it held.
// Every motion is over until the operator steers again: the holds, the stick, the
// picture, an aim or a follow (their stops went already; nothing is written twice).
void CZELKDlg::OnDeadMan(int stops) {
  EndSteering();
  m_prompter.ShowBox(texts::kDeadManStopped.In(m_bEnglish).arg(m_port.DeadManMs()).arg(stops), ApplicationName(), BoxIcon::Error, {});
}

bool CZELKDlg::UpdateData(bool saveAndValidate) {
  QLineEdit* threshold = As<QLineEdit>(IDC_THRESHOLD);
  QLineEdit* param = As<QLineEdit>(IDC_PARAM);
  if (!saveAndValidate) {
    threshold->setText(QString::number(m_nThreshold));
    param->setText(m_strParam);
    As<QLabel>(IDC_REPLY_TEXT)->setText(m_strReplyText);
    return true;
  }
  // The framework's message, and the field that failed selected.
  auto refuse = [this](QLineEdit* field, const QString& why) {
    m_prompter.MessageBox(this, why, ApplicationName(), BoxIcon::None);
    field->setFocus();
    field->selectAll();
    return false;
  };
  const zelk::DecimalRead value = zelk::ReadDecimal(threshold->text().left(63).toStdString());
  if (!value.hasDigits) return refuse(threshold, Utf8(texts::kNotAnInteger));
  m_nThreshold = value.value;
  if (param->text().size() > static_cast<int>(zelk::kMaxTextData))
    return refuse(param, Utf8(texts::kTooManyCharacters).arg(zelk::kMaxTextData));
  m_strParam = param->text();
  m_strReplyText = As<QLabel>(IDC_REPLY_TEXT)->text();
  return true;
}

int CZELKDlg::HoldId(const QObject* o) const {
  for (int id : HoldButtons())
    if (Control(id) == o) return id;
  return 0;
}

// Enter in an editable list is the window's: the lists and their fields are watched
// for it.
bool CZELKDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  return OnListKey(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
}

// Enter in the edit field of an editable list is the window's Enter, never a choice
// from the list.
bool CZELKDlg::OnListKey(QWidget* w, QKeyEvent* e) {
  if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) return false;
  if ((e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  // Keys reach the list itself, which hands them to its edit field; tests may also
  // send them to the field directly.
  const bool list = w == m_cbBaud || w == m_cbSpeed || w == m_cbBaud->lineEdit() || w == m_cbSpeed->lineEdit();
  if (!list) return false;
  e->accept();  // or it would go on to the list as a key of its own
  accept();
  return true;
}

void CZELKDlg::OnHoldPress(int id) {
  const Binding* b = FindBinding(id, Trigger::Press);
  if (!b) {
    if (FindBinding(id, Trigger::Drift)) OnDriftPress(id);
    return;
  }
  const zelk::OutFrame frame = PressFrame(*b, zelk::ReadDecimal(m_cbSpeed->currentText().toStdString()).value);
  const auto m = zelk::StartedBy(frame.id);
  if (m && frame.text == zelk::FrameText(zelk::StopOf(*m))) {
    // At speed 0 the press is the axis's stop: sent once, its release sends nothing.
    m_line.Halt(steering::Source::Buttons, *m);
    m_halted.insert(id);
  } else if (m) {
    m_line.Start(steering::Source::Buttons, *m, frame);
  } else {
    m_line.Send(frame);
  }
}

void CZELKDlg::OnHoldRelease(int id) {
  if (m_halted.erase(id) != 0) return;
  if (const Binding* b = FindBinding(id, Trigger::Release)) {
    const auto m = zelk::StoppedBy(b->frame);
    // A hold's stop goes through the line, once; a release without its own start (the
    // second of a double click) sends its frame again, as it always has.
    if (m && m_line.Drives(steering::Source::Buttons, *m))
      m_line.Stop(steering::Source::Buttons, *m);
    else
      Send(b->frame);
  } else if (FindBinding(id, Trigger::Drift)) {
    OnDriftRelease(id);
  }
}

void CZELKDlg::OnBnClickedLock() { m_timers->Execute(m_drift.Lock()); }

void CZELKDlg::OnDriftPress(int id) { m_timers->Execute(m_drift.Press(DriftTimers::SideOf(id))); }

void CZELKDlg::OnDriftRelease(int id) { m_timers->Execute(m_drift.Release(DriftTimers::SideOf(id))); }

void CZELKDlg::OnTimer(int id) { m_timers->Execute(m_drift.Tick(DriftTimers::Of(id), m_bQueryDrift)); }

void CZELKDlg::OnDriftValueReply(std::int16_t value) {
  m_nDriftValue = value;
  As<QLabel>(IDC_DRIFT_VALUE)->setText(QString::number(value));
  m_timers->Execute(m_drift.DriftReply());
}

void CZELKDlg::OnBnClickedDriftPolling() {
  m_bQueryDrift = !m_bQueryDrift;
  qobject_cast<QPushButton*>(Control(IDC_DRIFT_POLLING))->setText((m_bQueryDrift ? texts::kPollingOn : texts::kPollingOff).In(m_bEnglish));
}

void CZELKDlg::OnReply(const zelk::Reply& r) {
  switch (r.kind) {
    case zelk::ReplyKind::Version:
    case zelk::ReplyKind::ParamOne:
    case zelk::ReplyKind::ParamTwo:
      OnMaintenanceReply(r.kind, QString::fromLatin1(r.text.data(), static_cast<int>(r.text.size())));
      break;
    case zelk::ReplyKind::Direction:
      OnDirectionReply(r.code);
      break;
    case zelk::ReplyKind::DriftValue:
      OnDriftValueReply(r.value);
      break;
    case zelk::ReplyKind::None:
      break;
  }
}

// Only the reply's own displays change: text typed into 1017 or 1081 and not yet
// sent stays as the operator left it.
void CZELKDlg::OnMaintenanceReply(zelk::ReplyKind kind, const QString& value) {
  As<QLabel>(IDC_REPLY_KIND)->setText(Utf8(ReplyKindText(kind)));
  m_strReplyText = value;
  As<QLabel>(IDC_REPLY_TEXT)->setText(m_strReplyText);
}

void CZELKDlg::OnDirectionReply(char code) {
  if (code == '1' || code == '0')
    As<QLabel>(IDC_DRIFT_DIR)->setText((code == '1' ? texts::kDirectionLeft : texts::kDirectionRight).In(m_bEnglish));
}

void CZELKDlg::OnBnClickedDriftMode() { m_timers->Execute(m_drift.ModeSwitch()); }

void CZELKDlg::OnBnClickedSetThreshold() {
  if (!UpdateData(true)) return;  // the message of the take is all that happens
  const zelk::OutFrame frame{zelk::FrameId::DriftThreshold, zelk::ThresholdFrame(m_nThreshold)};
  UpdateData(false);
  m_line.Send(frame);
}

void CZELKDlg::OnBnClickedWrite(int id) {
  if (!m_access.Granted()) {
    if (m_access.Ask(*this, m_prompter)) As<QLineEdit>(IDC_PARAM)->setEnabled(true);
    return;
  }
  if (!UpdateData(true)) return;
  const QByteArray text = m_strParam.toLatin1();
  const zelk::TextTarget target = WriteTarget(id);
  const zelk::FrameId frameId = target == zelk::TextTarget::Version    ? zelk::FrameId::VersionSet
                                : target == zelk::TextTarget::ParamOne ? zelk::FrameId::ParamOneSet
                                                                       : zelk::FrameId::ParamTwoSet;
  const zelk::OutFrame frame{frameId, zelk::TextFrame(target, std::string(text.constData(), static_cast<std::size_t>(text.size())))};
  UpdateData(false);
  m_line.Send(frame);
}

void CZELKDlg::OnBnClickedLanguage() {
  m_bEnglish = !m_bEnglish;
  SpeakQtLanguage(m_bEnglish);
  ShowFixedTexts(*this, m_controls, m_bEnglish);
  m_corner->ShowState(m_bPortOpen, m_bEnglish);
  if (m_traffic) m_traffic->SetEnglish(m_bEnglish);
  if (m_videoView) m_videoView->SetEnglish(m_bEnglish);
  if (m_review) m_review->SetEnglish(m_bEnglish);
  Control(IDC_FOLLOW)->setToolTip(texts::kFollowModeTip.In(m_bEnglish));
  SwitchShownText(*As<QLabel>(IDC_DRIFT_DIR), {&texts::kDirectionLeft, &texts::kDirectionRight}, m_bEnglish);
  qobject_cast<QPushButton*>(Control(IDC_DRIFT_POLLING))->setText((m_bQueryDrift ? texts::kPollingOn : texts::kPollingOff).In(m_bEnglish));
}
