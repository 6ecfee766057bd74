// A helper that decodes nothing, asked whether the camera wants a login before that is
// believed of the one that decodes: a decoder taken over could say so of any camera, and
// read the login it is then given. Only the probe's own refusal is believed.
#pragma once

#include <QObject>
#include <QProcess>
#include <QTimer>

namespace video {

class LoginProbe : public QObject {
  Q_OBJECT

 public:
  explicit LoginProbe(QObject* parent = nullptr);
  ~LoginProbe() override;

  // `first`: the login, written before anything else.
  void Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, const QByteArray& first,
             int withinMs);
  // Killed, and forgotten (never waited for on this thread).
  void End();
  bool Asking() const { return m_probe != nullptr; }

 signals:
  // Its line (ok, or a fault's), or empty for none in time (or the probe gone).
  void answered(const QString& answer);

 private:
  void Said();
  void Answer(const QString& answer);

  QProcess* m_probe = nullptr;
  QByteArray m_said;
  QTimer m_timer;
};

}  // namespace video
