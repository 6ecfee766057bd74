/*
 * Runs one helper process at a time and turns what it prints into a single answered signal. Its
 * lines, its end, a failed start and the timer all lead to Answer, which does nothing while
 * m_probe is null, so the first of them wins. Start ends an earlier run without a signal for it.
 */
#include "LoginProbe.h"

#include "ChildSide.h"
#include "HelperProcess.h"
#include "HelperWords.h"

#include <utility>

namespace video {

LoginProbe::LoginProbe(QObject* parent) : QObject(parent) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, [this] { Answer(QString()); });
}

LoginProbe::~LoginProbe() { End(); }

void LoginProbe::Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, const QByteArray& first,
                       int withinMs) {
  End();
  m_probe = new QProcess(this);
  m_probe->setStandardErrorFile(QProcess::nullDevice());
  m_probe->setProcessEnvironment(environment);
  m_probe->setChildProcessModifier([] { ChildYields(); });
  connect(m_probe, &QProcess::readyReadStandardOutput, this, [this] { Said(); });
  connect(m_probe, &QProcess::finished, this, [this] { Answer(QString()); });
  connect(m_probe, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) Answer(QString());
  });
  m_said.clear();
  m_timer.start(withinMs);
  m_probe->start(program, arguments);
  if (!first.isEmpty()) m_probe->write(first);
}

void LoginProbe::Said() {
  if (!m_probe) return;
  // A few short lines at most: what more it says is not read.
  m_said += m_probe->read(qMax<qint64>(0, 4096 - m_said.size()));
  for (int newline; (newline = m_said.indexOf('\n')) >= 0;) {
    const QByteArray line = m_said.left(newline);
    m_said.remove(0, newline + 1);
    const std::string_view said(line.constData(), static_cast<std::size_t>(line.size()));
    if (said == words::kProbeOk || ReadNotice(said).kind == Notice::Kind::Fault) return Answer(QString::fromLatin1(line));
  }
  // Whole lines are already taken out, so 4096 bytes left here are one unfinished line with no
  // room to read more: it counts as no answer.
  if (m_said.size() >= 4096) Answer(QString());
}

void LoginProbe::Answer(const QString& answer) {
  if (!m_probe) return;
  // Ended before the signal goes out, so a slot finds Asking() false and may call Start again.
  End();
  emit answered(answer);
}

void LoginProbe::End() {
  m_timer.stop();
  if (QProcess* running = Abandon(std::exchange(m_probe, nullptr), this)) running->kill();
}

}  // namespace video
