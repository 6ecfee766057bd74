#include "HelperSnapshots.h"

#include "FrameReceiver.h"
#include "FrameShare.h"
#include "HelperProcess.h"
#include "HelperWords.h"
#include "SnapshotMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace video {

HelperSnapshots::HelperSnapshots(QObject* parent) : QObject(parent) {
  m_wholeTimer.setSingleShot(true);
  connect(&m_wholeTimer, &QTimer::timeout, this, [this] { WholeCame(QImage(), QSize()); });
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, [this] { Said(false); });
}

HelperSnapshots::~HelperSnapshots() {
  if (m_memfd >= 0) ::close(m_memfd);
}

int HelperSnapshots::Memory() {
  if (m_memfd < 0) m_memfd = FrameReceiver::SealedMemory("zelk-snapshot", kSnapshotBytes);
  return m_memfd;
}

bool HelperSnapshots::GrabWhole(std::function<void(QImage)> then, HelperProcess* helper) {
  if (m_wholeWanted) m_wholeWanted(QImage());  // one at a time: the older gets nothing
  m_wholeWanted = nullptr;
  if (!helper) {
    then(QImage());
    return false;
  }
  m_wholeWanted = std::move(then);
  helper->Tell(words::Fit(0, 0));
  m_wholeTimer.start(kWholeMs);
  return true;
}

void HelperSnapshots::PictureCame(const QImage& picture, QSize source) {
  if (m_wholeWanted) WholeCame(picture, source);
}

// The picture at the stream's own size (bounded by the slots, in even sizes), or null:
// handed over, and the helper told the shown size again.
void HelperSnapshots::WholeCame(const QImage& picture, QSize source) {
  if (!m_wholeWanted) return;
  if (!picture.isNull()) {
    if (!source.isValid()) source = picture.size();
    const QSize whole = source.scaled(QSize(kMaxWidth, kMaxHeight).boundedTo(source), Qt::KeepAspectRatio);
    if (std::abs(picture.width() - whole.width()) > 2 || std::abs(picture.height() - whole.height()) > 2) return;  // not yet
  }
  m_wholeTimer.stop();
  auto then = std::exchange(m_wholeWanted, nullptr);
  emit fitAgain();
  then(picture);
}

bool HelperSnapshots::ByHelper(const QString& path, std::function<void(bool)> then, HelperProcess* helper) {
  if (m_done) Said(false);  // one at a time
  if (!helper) {
    then(false);
    return false;
  }
  m_done = std::move(then);
  ++m_number;
  m_path = path;
  helper->Tell(words::kSnapshot);
  m_timer.start(kHelperSnapshotMs);
  return true;
}

void HelperSnapshots::Heard(const Notice& n) {
  if (n.kind != Notice::Kind::Snapshot) return;
  n.text == "ok" ? Written(n.bytes) : Said(false);
}

void HelperSnapshots::HelperGone() {
  if (m_timer.isActive()) m_timer.start(0);
}

void HelperSnapshots::Drop() {
  m_wholeWanted = nullptr;
  m_wholeTimer.stop();
  m_done = nullptr;
  m_timer.stop();
}

void HelperSnapshots::Said(bool ok) {
  if (!m_done) return;
  m_timer.stop();
  auto then = std::exchange(m_done, nullptr);
  emit fitAgain();
  then(ok);
}

// The PNG out of the snapshot memory into the operator's file, on a pool thread (a disk
// never holds the window); its pages given back after.
void HelperSnapshots::Written(std::uint64_t bytes) {
  if (!m_done) return;
  m_timer.stop();
  emit fitAgain();  // the picture the helper shows meanwhile is the shown size again
  const int fd = ::fcntl(m_memfd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Said(false);
  QPointer<HelperSnapshots> self(this);
  const QString path = m_path;
  const std::uint64_t number = m_number;
  QThreadPool::globalInstance()->start([self, fd, bytes, path, number] {
    QByteArray png(static_cast<qsizetype>(bytes), Qt::Uninitialized);
    const std::uint64_t got = TakeSnapshotMemory(fd, png.data(), bytes);
    QSaveFile file(path);
    const bool ok = got == bytes && png.startsWith("\x89PNG\r\n\x1a\n") && file.open(QIODevice::WriteOnly) &&
                    file.write(png) == png.size() && file.commit();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, ok, number] {
          if (self && self->m_number == number) self->Said(ok);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace video
