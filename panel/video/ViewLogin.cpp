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
#include <QPointer>
#include <QThreadPool>
#include <QApplication>

namespace {

// The key that logins are kept under. A port of 0 means none was given and becomes 554, RTSP's
// usual one, so an address with ":554" and the same one without it share a login.
QString CameraOf(const video::VideoAddress& address) {
  return QStringLiteral("%1:%2").arg(QString::fromStdString(address.host)).arg(address.port ? address.port : 554);
}

}  // namespace

QString VideoView::LoginsPath() const {
  return m_loginsPath.isEmpty() ? QString::fromStdString(settings::ConfigFolder() + "/cameras") : m_loginsPath;
}

// The address's own, else the one given in this run. One remembered is looked up only
// when the camera asks (off the window thread: the Secret Service answers on D-Bus).
VideoSource::Credentials VideoView::LoginFor(const video::VideoAddress& address) {
  const QString camera = CameraOf(address);
  if (!address.user.empty()) {
    VideoSource::Credentials given{QString::fromStdString(address.user), QString::fromStdString(address.password)};
    m_logins.insert(camera, given);
    return given;
  }
  return m_logins.value(camera);
}

// The camera said 401: a login remembered is tried once a run, then the operator asked.
void VideoView::LoginRefused() {
  const video::VideoAddress address = m_source.Address();
  const QString camera = CameraOf(address);
  if (m_lookedUp.contains(camera)) return AskLogin();
  // Marked before the search starts, so that a second refusal goes straight to the operator
  // instead of trying the same remembered login for ever.
  m_lookedUp.insert(camera);
  QPointer<VideoView> self(this);
  const std::string path = LoginsPath().toStdString(), name = camera.toStdString();
  // The worker gets copies and does not touch the view, which may be closed meanwhile. The answer
  // is queued to the application object, which outlives the view, and the QPointer is tested
  // there, on the window's thread.
  QThreadPool::globalInstance()->start([self, path, name] {
    const video::Remembered found = video::FindLogin(path, name);
    QMetaObject::invokeMethod(qApp, [self, found, name] {
      if (self) self->RememberedCame(QString::fromStdString(name), found);
    }, Qt::QueuedConnection);
  });
}

void VideoView::RememberedCame(const QString& camera, const video::Remembered& found) {
  if (found.fault == video::LoginsFault::OthersCanRead && !m_othersReadLoginsSaid) {
    // Said once for each view. The box does not stop the login from being used if one was found.
    m_othersReadLoginsSaid = true;
    m_prompter.ShowBox(texts::kVideoLoginsOpen.In(m_english).arg(LoginsPath()), windowTitle(), BoxIcon::Error, {});
  }
  // Still the camera that asked, still asking.
  if (m_source.CurrentFault() != video::Fault::Unauthorized || CameraOf(m_source.Address()) != camera) return;
  if (!found.login) return AskLogin();
  const VideoSource::Credentials login{QString::fromStdString(found.login->user), QString::fromStdString(found.login->password)};
  // Kept for this run as well, so if the camera refuses it, the dialog comes up with its user
  // filled in.
  m_logins.insert(camera, login);
  m_loginAsked = false;
  m_source.Start(m_source.Address(), m_options, login);
}

void VideoView::AskLogin() {
  if (m_source.CurrentFault() != video::Fault::Unauthorized) return;
  const video::VideoAddress address = m_source.Address();
  const QString camera = CameraOf(address);
  // The dialog lives on the stack and the form's widgets become its children, so all of them go
  // when this method returns.
  QDialog ask(this);
  ask.setObjectName(QStringLiteral("login"));
  ask.setWindowTitle(texts::kVideoLoginTitle.In(m_english));
  // The user last tried is filled in, the password is not.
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
  // The text holds the host as it was typed in the address, so it must not be read as markup.
  prompt->setTextFormat(Qt::PlainText);
  prompt->setWordWrap(true);
  form->addRow(prompt);
  form->addRow(texts::kVideoLoginUser.In(m_english), user);
  form->addRow(texts::kVideoLoginPassword.In(m_english), password);
  form->addRow(remember);
  form->addRow(buttons);
  (user->text().isEmpty() ? user : password)->setFocus();
  // An empty user counts as a cancel: nothing is kept or restarted.
  if (m_prompter.RunModal(ask) != QDialog::Accepted || user->text().isEmpty()) return;
  const VideoSource::Credentials login{user->text(), password->text()};
  // Entered before the attempt to remember it, so a failure to store it costs only the next run:
  // this one goes on with the login.
  m_logins.insert(camera, login);
  if (remember->isChecked()) {
    QPointer<VideoView> self(this);
    const std::string path = LoginsPath().toStdString(), name = camera.toStdString();
    const video::Login kept{login.user.toStdString(), login.password.toStdString()};
    // Storing may be slow, so it is done on a worker, and the stream restarts below without
    // waiting for it.
    QThreadPool::globalInstance()->start([self, path, name, kept] {
      video::LoginStore where;
      const std::string error = video::KeepLogin(path, name, kept, &where);
      QMetaObject::invokeMethod(qApp, [self, error, where] {
        if (!self) return;
        self->m_loginKeptIn = where;
        if (!error.empty())
          self->m_prompter.ShowBox(texts::kVideoLoginNotKept.In(self->m_english).arg(self->LoginsPath(), QString::fromStdString(error)),
                                   self->windowTitle(), BoxIcon::Error, {});
      }, Qt::QueuedConnection);
    });
  }
  m_loginAsked = false;  // a login refused again is asked again
  m_source.Start(address, m_options, login);
}
