// Review control: a recording played, paused, stepped and sought at the operator's word.
#include "VideoSource.h"

#include "HelperLines.h"
#include "SnapshotMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using video::LineOf;

void VideoSource::Tell(std::string_view word) {
  if (m_review && m_helper) m_helper->write(LineOf(word));
}

void VideoSource::Play() {
  if (m_reviewState.ended) Seek(0);  // from the first picture again
  Tell(video::words::kPlay);
}

void VideoSource::Pause() { Tell(video::words::kPause); }

void VideoSource::Step() { Tell(video::words::kStep); }

void VideoSource::Seek(qint64 us) {
  if (!m_review || !m_helper) return;
  m_reviewState.ended = false;
  Tell(video::words::Seek(static_cast<std::uint64_t>(std::max<qint64>(us, 0)) * 1000));
}

void VideoSource::ReviewSaid(const video::Notice& n) {
  if (n.text == "length") {
    const qint64 us = static_cast<qint64>(n.bytes / 1000);
    m_reviewState.lengthUs = m_reviewState.cutAtUs >= 0 ? std::min(us, m_reviewState.cutAtUs) : us;
  } else if (n.text == "nopicture") {
    m_reviewState.noPicture = true;
  } else if (n.text == "end") {
    m_reviewState.ended = true;
    m_reviewState.playing = false;
    // Ended well before the length its header gives: cut off (a kill, a copy cut short).
    // The timeline ends at its last picture.
    if (m_fileUs >= 0 && m_reviewState.lengthUs > m_fileUs + kCutUs) {
      m_reviewState.cutAtUs = m_fileUs;
      m_reviewState.lengthUs = m_fileUs;
    }
    if (m_fileUs < 0) m_reviewState.noPicture = true;
  } else if (n.text == "rows") {
    // Read out of the snapshot memory on a pool thread: tens of megabytes at most.
    const int fd = ::fcntl(m_snapshotMemfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    QPointer<VideoSource> self(this);
    const std::uint64_t bytes = n.bytes, asked = m_rowsAsked;
    QThreadPool::globalInstance()->start([self, fd, bytes, asked] {
      std::string handed(bytes, '\0');
      handed.resize(video::TakeSnapshotMemory(fd, handed.data(), bytes));
      RowList rows = std::make_shared<const std::vector<video::ReviewRow>>(video::ReadRows(handed));
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, rows, asked] {
            if (!self || self->m_rowsAsked != asked) return;
            self->m_rows = rows;
            emit self->rowsChanged();
          },
          Qt::QueuedConnection);
    });
    return;
  }
  emit reviewChanged();
}
