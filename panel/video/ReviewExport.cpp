// A clip of a recording exported: the file asked for, made by the panel and handed to a
// helper of its own, which copies the span into it.
#include "ReviewWindow.h"

#include "Catalogue.h"
#include "ChildSide.h"
#include "FileDialogs.h"
#include "HelperWords.h"
#include "Motion.h"
#include "Texts.h"

#include <QLabel>
#include <QFileDialog>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

void ReviewWindow::AskExport() {
  if (m_fromUs < 0 || m_toUs <= m_fromUs) return;
  const QFileInfo recording(m_file);
  // The start is rounded down and the end up to whole seconds, so the name covers the span:
  // 12500000 to 20200000 suggests an ending of -12-21.mkv.
  const QString suggested = recording.path() + QLatin1Char('/') + recording.completeBaseName() +
                            QStringLiteral("-%1-%2.mkv").arg(m_fromUs / 1000000).arg((m_toUs + 999999) / 1000000);
  // Not modal to the panel: the line goes on while the operator chooses.
  auto* dialog = new QFileDialog(this, texts::kReviewExport.In(m_english).remove(QStringLiteral("...")), suggested,
                                 texts::kReviewRecordings.In(m_english));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("mkv"));
  SpeakPanelLanguage(*dialog, m_english);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    ExportClip(path, [this, path](const QString& error) {
      m_status->setText(error.isEmpty() ? texts::kReviewExported.In(m_english).arg(path) : texts::kReviewNotExported.In(m_english).arg(error));
    });
  });
  dialog->open();
}

// A helper of its own, within walls that let it read the recording and write in no
// folder: the panel makes the clip's two files (off the window thread) and hands them
// over open. Ended if it takes longer than a recording's whole segment would.
void ReviewWindow::ExportClip(const QString& path, std::function<void(QString)> finished) {
  // One export at a time: m_exporter stays set until finish clears it. `finished` can thus be
  // called before this method returns.
  if (m_exporter || m_fromUs < 0 || m_toUs <= m_fromUs) return finished(QStringLiteral("busy"));
  const QString target = path.endsWith(QStringLiteral(".mkv")) ? path : path + QStringLiteral(".mkv");
  // The target is opened with O_TRUNC below, which would empty the very recording to be read.
  if (QFileInfo(target).absoluteFilePath() == m_file) return finished(texts::kVideoCannotWrite.In(m_english));
  m_exporter = new QProcess(this);
  QProcess* exporter = m_exporter;
  exporter->setStandardErrorFile(QProcess::nullDevice());
  exporter->setProcessEnvironment(VideoSource::HelperEnvironment());
  auto said = std::make_shared<QString>();
  connect(exporter, &QProcess::readyReadStandardOutput, this, [exporter, said] {
    while (exporter->canReadLine() && said->size() < 4096) *said += QString::fromUtf8(exporter->readLine(512)).trimmed() + QLatin1Char('\n');
    if (said->size() >= 4096) exporter->readAll();
  });
  QPointer<ReviewWindow> self(this);
  // The ending is .mkv by now, so four characters come off: clip.mkv gives clip.csv beside it.
  const QString rows = target.chopped(4) + QStringLiteral(".csv");
  auto made = std::make_shared<bool>(false);  // both files are the clip's: made (or emptied) for it
  // Ends the export for a helper that finished, one that failed to start, and files that could not
  // be opened. m_exporter is cleared before `finished` is called, so the callback may start
  // another export.
  auto finish = [self, exporter, said, finished, target, rows, made](const QString& error) {
    exporter->deleteLater();
    if (!error.isEmpty() && *made)  // no clip: nothing of one is left
      QThreadPool::globalInstance()->start([target, rows] {
        QFile::remove(target);
        QFile::remove(rows);
      });
    if (self) {
      self->m_exporter = nullptr;
      self->ShowState();
    }
    finished(error);
  };
  connect(exporter, &QProcess::finished, this, [this, exporter, said, finish](int code, QProcess::ExitStatus status) {
    *said += QString::fromUtf8(exporter->readAll().left(512));
    const QString clipDone = QString::fromLatin1(video::words::kClipDone.data(), static_cast<qsizetype>(video::words::kClipDone.size()));
    // All three are needed: a helper that was killed, returned an error code or never said the
    // clip was done counts as failed.
    const bool ok = status == QProcess::NormalExit && code == 0 && said->contains(clipDone);
    QString why;
    for (const QString& line : said->split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("error "))) why = line.mid(6).left(200);
      // section counts from 0, so this is the line's fourth word; toLongLong gives 0 if it is no
      // number. Set before finish, so it is there when the callback runs.
      if (line.startsWith(clipDone)) m_clipStartUs = line.section(QLatin1Char(' '), 3, 3).toLongLong();
    }
    finish(ok ? QString() : why.isEmpty() ? texts::kVideoCannotWrite.In(m_english) : why);
  });
  connect(exporter, &QProcess::errorOccurred, this, [exporter, finish](QProcess::ProcessError e) {
    // finished never follows a failed start. Other errors are left alone: a crash brings finished
    // too, and finish would run twice.
    if (e == QProcess::FailedToStart) finish(exporter->errorString());
  });
  // Ten minutes, dropped if the exporter is deleted first. A kill comes out through finished as a
  // failed export, which removes both files.
  QTimer::singleShot(10 * 60 * 1000, exporter, [exporter] { exporter->kill(); });
  const QStringList arguments{QStringLiteral("--clip"), m_file, QString::number(m_fromUs), QString::number(m_toUs), target,
                              QStringLiteral("--sandbox"), VideoSource::SandboxWord(m_options.sandbox)};
  const QString helperPath = m_helperPath;
  const QString cannot = texts::kVideoCannotWrite.In(m_english);
  // The window, and the exporter with it, may be deleted while the files are being opened. The
  // copies above keep the task off the window's members.
  QPointer<QProcess> guard(exporter);
  QThreadPool::globalInstance()->start([guard, finish, target, rows, arguments, helperPath, cannot, made] {
    constexpr int kMake = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int video = ::open(QFile::encodeName(target).constData(), kMake, 0640);
    // Tried only after the first open worked, so a target that cannot be made creates no .csv.
    const int csv = video < 0 ? -1 : ::open(QFile::encodeName(rows).constData(), kMake, 0640);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, finish, video, csv, arguments, helperPath, cannot, made] {
          if (guard && video >= 0 && csv >= 0) {
            *made = true;
            guard->setChildProcessModifier([video, csv] {
              const int files[2] = {video, csv};
              video::ChildDupAll(files, 2, 6);
              video::ChildYields();
            });
            guard->start(helperPath, arguments);
          } else if (guard) {
            finish(cannot);
          }
          // start has forked by now, so the helper keeps its own descriptors; these are closed on
          // every route, also when the exporter is gone.
          if (video >= 0) ::close(video);
          if (csv >= 0) ::close(csv);
        },
        Qt::QueuedConnection);
  });
  ShowState();
}
