// The view's logins to cameras that ask for a user and a password.
#include "CameraLogins.h"
#include "ConfigFolder.h"
#include "Prompter.h"
#include "Texts.h"
#include "VideoView.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <sys/stat.h>

namespace {

QString CameraOf(const video::VideoAddress& address) {
  return QStringLiteral("%1:%2").arg(QString::fromStdString(address.host)).arg(address.port ? address.port : 554);
}

}  // namespace

QString VideoView::LoginsPath() const {
  return m_loginsPath.isEmpty() ? QString::fromStdString(settings::ConfigFolder() + "/cameras") : m_loginsPath;
}

// The address's own, else the one given in this run, else the one remembered.
VideoSource::Credentials VideoView::LoginFor(const video::VideoAddress& address) {
  const QString camera = CameraOf(address);
  if (!address.user.empty()) {
    VideoSource::Credentials given{QString::fromStdString(address.user), QString::fromStdString(address.password)};
    m_logins.insert(camera, given);
    return given;
  }
  if (m_logins.contains(camera)) return m_logins.value(camera);
  video::LoginsFault fault;
  const auto remembered = video::RememberedLogin(LoginsPath().toStdString(), camera.toStdString(), &fault);
  if (fault == video::LoginsFault::OthersCanRead && !m_othersReadLoginsSaid) {
    m_othersReadLoginsSaid = true;
    m_prompter.ShowBox(texts::kVideoLoginsOpen.In(m_english).arg(LoginsPath()), windowTitle(), BoxIcon::Error, {});
  }
  if (!remembered) return {};
  VideoSource::Credentials found{QString::fromStdString(remembered->user), QString::fromStdString(remembered->password)};
  m_logins.insert(camera, found);
  return found;
}

void VideoView::AskLogin() {
  if (m_source.CurrentFault() != video::Fault::Unauthorized) return;
  const video::VideoAddress address = m_source.Address();
  const QString camera = CameraOf(address);
  QDialog ask(this);
  ask.setObjectName(QStringLiteral("login"));
  ask.setWindowTitle(texts::kVideoLoginTitle.In(m_english));
  auto* user = new QLineEdit(m_logins.value(camera).user);
  user->setObjectName(QStringLiteral("user"));
  user->setMaxLength(256);
  auto* password = new QLineEdit;
  password->setObjectName(QStringLiteral("password"));
  password->setEchoMode(QLineEdit::Password);
  password->setMaxLength(256);
  auto* remember = new QCheckBox(texts::kVideoLoginRemember.In(m_english));
  remember->setObjectName(QStringLiteral("remember"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
  auto* form = new QFormLayout(&ask);
  auto* prompt = new QLabel(texts::kVideoLoginPrompt.In(m_english).arg(camera));
  prompt->setTextFormat(Qt::PlainText);
  prompt->setWordWrap(true);
  form->addRow(prompt);
  form->addRow(texts::kVideoLoginUser.In(m_english), user);
  form->addRow(texts::kVideoLoginPassword.In(m_english), password);
  form->addRow(remember);
  form->addRow(buttons);
  (user->text().isEmpty() ? user : password)->setFocus();
  if (m_prompter.RunModal(ask) != QDialog::Accepted || user->text().isEmpty()) return;
  const VideoSource::Credentials login{user->text(), password->text()};
  m_logins.insert(camera, login);
  if (remember->isChecked()) {
    const std::string path = LoginsPath().toStdString();
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) ::mkdir(path.substr(0, slash).c_str(), 0700);
    const std::string error = video::RememberLogin(path, camera.toStdString(), {login.user.toStdString(), login.password.toStdString()});
    if (!error.empty())
      m_prompter.ShowBox(texts::kVideoLoginNotKept.In(m_english).arg(LoginsPath(), QString::fromStdString(error)), windowTitle(),
                         BoxIcon::Error, {});
  }
  m_loginAsked = false;  // a login refused again is asked again
  m_source.Start(address, m_options, login);
}
