#include "ZELKDlg.h"

#include "AboutDlg.h"
#include "Bindings.h"
#include "ButtonsSteering.h"
#include "DialogTemplate.h"
#include "DriftCorner.h"
#include "FileDialogs.h"
#include "Frame.h"
#include "GamepadControl.h"
#include "Language.h"
#include "OuterSize.h"
#include "PortCorner.h"
#include "ProblemText.h"
#include "Texts.h"
#include "TrafficRecorder.h"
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
#include <unistd.h>
#include <utility>

namespace {

constexpr int kOuterWidth = 435;
constexpr int kOuterMinHeight = 365;
constexpr int kOuterMaxHeight = 630;

QString Utf8(const char* s) { return QString::fromUtf8(s); }

}  // namespace

CZELKDlg::CZELKDlg(Prompter& prompter, GimbalSession& session, QWidget* parent)
    : QDialog(parent), m_prompter(prompter, [this] {
        if (m_buttons) m_buttons->EndHold();
      }), m_port(session.Port()), m_record(session.Record()), m_session(session), m_line(session.TheLine()) {
  m_windows = std::make_unique<PanelWindows>(*this, m_prompter, m_session, [this] { return m_nThreshold; });
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  m_controls = ApplyTemplate(this, MainDialogTemplate(), DialogSize::Own);  // sizes: OnInitDialog

  m_cbBaud = qobject_cast<QComboBox*>(Control(IDC_BAUD_LIST));
  m_cbPort = qobject_cast<QComboBox*>(Control(IDC_PORT_LIST));
  m_cbSpeed = qobject_cast<QComboBox*>(Control(IDC_SPEED_LIST));
  PortCorner::Host corner;
  corner.take = [this] { UpdateData(true); };
  corner.endSteering = [this] { EndSteering(); };
  corner.changed = [this](bool open) { m_bPortOpen = open; };
  m_corner = std::make_unique<PortCorner>(*this, m_prompter, m_session, std::move(corner), m_cbPort, m_cbBaud,
                                          qobject_cast<QPushButton*>(Control(IDC_OPEN_PORT)), qobject_cast<QLabel*>(Control(IDC_PORT_LAMP)));

  // No default push button here: Qt would otherwise make the first auto-default one
  // (1008) the default and draw it so. Enter is handled in keyPressEvent.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  for (QComboBox* list : {m_cbBaud, m_cbSpeed}) {
    list->installEventFilter(this);
    if (list->lineEdit()) list->lineEdit()->installEventFilter(this);
  }
  const auto control = [this](int id) { return Control(id); };
  m_drift = std::make_unique<DriftCorner>(control, m_session);
  m_buttons = std::make_unique<ButtonsSteering>(*this, control, [this] { return m_bPortOpen; }, *m_cbSpeed, m_line, *m_drift);
  ConnectHandlers();
  OnInitDialog();
  m_gamepad = new GamepadControl(m_session.Stick(), this);
  connect(&m_session, &GimbalSession::replied, this, &CZELKDlg::OnReply);
  m_record.onLogStopped = [this](const std::string& path, const std::string& error) {
    m_prompter.ShowBox(texts::kLogStopped.In(m_bEnglish).arg(QString::fromLocal8Bit(path.c_str()), QString::fromLocal8Bit(error.c_str())),
                       ApplicationName(), BoxIcon::Error, {});
  };
}

CZELKDlg::~CZELKDlg() {
  // The parts that steer go while the line they steer through is still here.
  m_windows.reset();
  delete m_gamepad;
  m_gamepad = nullptr;
  m_record.onLogStopped = nullptr;
  m_buttons.reset();  // before the controls it watches
  SpeakQtLanguage(true);  // Qt's words are the window's language only while it stands
}

QWidget* CZELKDlg::Control(int id) const {
  const auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

void CZELKDlg::ConnectHandlers() {
  auto onClick = [this](int id, auto handler) {
    connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, handler);
  };
  onClick(IDC_OPEN_PORT, [this] { m_corner->Toggle(); });
  onClick(IDC_REFRESH_PORTS, [this] { m_corner->FillPortList(m_port.PortsFolder()); });
  onClick(IDC_LOCK, [this] { m_drift->Lock(); });
  onClick(IDC_DRIFT_POLLING, [this] { m_drift->TogglePolling(); });
  onClick(IDC_DRIFT_MODE, [this] { m_drift->SwitchMode(); });
  onClick(IDC_SET_THRESHOLD, [this] { OnBnClickedSetThreshold(); });
  for (int id : {IDC_VERSION_SET, IDC_PARAM1_SET, IDC_PARAM2_SET}) onClick(id, [this, id] { OnBnClickedWrite(id); });
  onClick(IDC_LANGUAGE, [this] { OnBnClickedLanguage(); });
  // Every other button sends its one frame.
  for (const Binding& b : Bindings())
    if (b.trigger == Trigger::Click) onClick(b.control, [this, frame = b.frame] { m_line.Send(frame); });
  // A choice from the list, not a change made by the program or by typing.
  connect(m_cbPort, &QComboBox::activated, this, [this] { m_corner->Reopen(); });
  connect(m_cbBaud, &QComboBox::activated, this, [this] { m_corner->Reopen(); });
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
  m_corner->FillBaudList();
  // After the window is up: listing the ports beside its first showing slows it down.
  QTimer::singleShot(0, this, [this] { m_corner->StartPortList(m_port.PortsFolder()); });
  for (int i = 0; i < 100; ++i) m_cbSpeed->addItem(QString::number(i));
  m_cbSpeed->setCurrentIndex(50);
  m_bPortOpen = false;
  param->setEnabled(false);
  As<QLineEdit>(IDC_THRESHOLD)->setText(QStringLiteral("400"));
  m_drift->StartPolling();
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
  m_windows->SetRecordFolder(start.record);
  if (!start.video.isEmpty()) {
    VideoView* view = OpenVideo(start.video);
    if (!start.record.isEmpty()) view->Record(true);
  }
  if (!start.review.isEmpty()) OpenReview(start.review);
  if (!start.port.isEmpty()) m_corner->WhenListed([this, port = start.port] {
    if (m_corner->Choose(port)) return m_corner->Reopen();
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
  const std::string path = m_windows->SettingsPath();
  const std::string error = m_gamepad->SetEnabled(on, path);
  if (!error.empty()) m_windows->SayCannotSave(path, error);
}

// Beside the controls (a label, a group's frame, the window's own background).
void CZELKDlg::contextMenuEvent(QContextMenuEvent* e) {
  QWidget* under = childAt(e->pos());
  if (under && !qobject_cast<QLabel*>(under) && !qobject_cast<QGroupBox*>(under)) return;
  QMenu menu(this);
  menu.addSeparator();
  m_windows->AddMenuEntries(menu);
  m_gamepad->AddMenuEntry(menu, m_bEnglish, [this](bool on) { SetGamepadEnabled(on); });
  connect(menu.addAction(QString::fromUtf8(texts::kAboutItem)), &QAction::triggered, this, [this] { OnAbout(); });
  menu.exec(e->globalPos());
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

void CZELKDlg::EndSteering() {
  m_buttons->EndHold();  // a hold ends as its release would, once
  m_gamepad->Steering().EndAll();
  m_windows->EndSteering();
  m_line.EndAll();
}

bool CZELKDlg::PortsListed() const { return m_corner->Listed(); }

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

// The maintenance area's replies (the drift corner hears its own). Only the reply's own
// displays change: text typed into 1017 or 1081 and not yet sent stays as the operator
// left it.
void CZELKDlg::OnReply(const zelk::Reply& r) {
  if (r.kind != zelk::ReplyKind::Version && r.kind != zelk::ReplyKind::ParamOne && r.kind != zelk::ReplyKind::ParamTwo) return;
  As<QLabel>(IDC_REPLY_KIND)->setText(Utf8(ReplyKindText(r.kind)));
  m_strReplyText = QString::fromLatin1(r.text.data(), static_cast<int>(r.text.size()));
  As<QLabel>(IDC_REPLY_TEXT)->setText(m_strReplyText);
}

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
  m_corner->SetEnglish(m_bEnglish);
  m_windows->SetEnglish(m_bEnglish);
  Control(IDC_FOLLOW)->setToolTip(texts::kFollowModeTip.In(m_bEnglish));
  m_drift->SetEnglish(m_bEnglish);
}
