// Snapshots: the whole picture at the stream's size, from the slots or, larger, encoded
// by the helper into the sealed snapshot memory.
#include "VideoSource.h"

#include "HelperLines.h"
#include "SnapshotMemory.h"
#include "FrameShare.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

using video::LineOf;

void VideoSource::GrabWhole(std::function<void(QImage)> then) {
  if (m_wholeWanted) m_wholeWanted(QImage());  // one at a time: the older gets nothing
  if (!m_helper || m_state != State::Playing) return then(QImage());
  m_wholeWanted = std::move(then);
  m_helper->write(LineOf(video::words::Fit(0, 0)));
  m_toldFit = QSize(0, 0);
  m_wholeTimer.start(kWholeMs);
}

// The picture at the stream's own size (bounded by the slots, in even sizes), or null:
// handed over, and the helper told the shown size again.
void VideoSource::WholeCame(const QImage& picture) {
  if (!m_wholeWanted) return;
  if (!picture.isNull()) {
    const QSize source = m_sourceSize.isValid() ? m_sourceSize : picture.size();
    const QSize whole = source.scaled(QSize(video::kMaxWidth, video::kMaxHeight).boundedTo(source), Qt::KeepAspectRatio);
    if (std::abs(picture.width() - whole.width()) > 2 || std::abs(picture.height() - whole.height()) > 2) return;  // not yet
  }
  m_wholeTimer.stop();
  auto then = std::move(m_wholeWanted);
  m_wholeWanted = nullptr;
  TellFit();
  then(picture);
}

bool VideoSource::LargerThanSlots() const {
  return m_sourceSize.width() > video::kMaxWidth || m_sourceSize.height() > video::kMaxHeight;
}

void VideoSource::SnapshotByHelper(const QString& path, std::function<void(bool)> then) {
  if (m_snapshotDone) SnapshotSaid(false);  // one at a time
  if (!m_helper || m_state != State::Playing) return then(false);
  m_snapshotDone = std::move(then);
  ++m_snapshotNumber;
  m_snapshotPath = path;
  m_helper->write(LineOf(video::words::kSnapshot));
  m_toldFit = QSize(0, 0);  // the helper shows the whole picture meanwhile: told the shown size again after
  m_snapshotTimer.start(kHelperSnapshotMs);
}

void VideoSource::SnapshotSaid(bool ok) {
  if (!m_snapshotDone) return;
  m_snapshotTimer.stop();
  auto then = std::exchange(m_snapshotDone, nullptr);
  TellFit();
  then(ok);
}

// The PNG out of the snapshot memory into the operator's file, on a pool thread (a disk
// never holds the window); its pages given back after.
void VideoSource::SnapshotWritten(std::uint64_t bytes) {
  if (!m_snapshotDone) return;
  m_snapshotTimer.stop();
  TellFit();  // the picture the helper shows meanwhile is the shown size again
  const int fd = ::fcntl(m_snapshotMemfd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return SnapshotSaid(false);
  QPointer<VideoSource> self(this);
  const QString path = m_snapshotPath;
  const std::uint64_t number = m_snapshotNumber;
  QThreadPool::globalInstance()->start([self, fd, bytes, path, number] {
    QByteArray png(static_cast<qsizetype>(bytes), Qt::Uninitialized);
    const std::uint64_t got = video::TakeSnapshotMemory(fd, png.data(), bytes);
    QSaveFile file(path);
    const bool ok = got == bytes && png.startsWith("\x89PNG\r\n\x1a\n") && file.open(QIODevice::WriteOnly) &&
                    file.write(png) == png.size() && file.commit();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, ok, number] {
          if (self && self->m_snapshotNumber == number) self->SnapshotSaid(ok);
        },
        Qt::QueuedConnection);
  });
}
