/*
 * Passes the operator's commands to the helper and builds State mostly from what the helper
 * reports: Pause and Step only send a word, and playing changes when Heard gets the helper's
 * notice. Begin resets everything for a new file and must come first, since Tell, Seek and Heard
 * do nothing while m_reviewing is false. Rows are read on a pool thread and swapped in later.
 */
#include "ReviewControl.h"

#include "HelperProcess.h"
#include "HelperWords.h"
#include "SnapshotMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace video {

ReviewControl::ReviewControl(HelperProcess& helper, QObject* parent) : QObject(parent), m_helper(helper) {}

void ReviewControl::Begin(bool reviewing) {
  m_reviewing = reviewing;
  m_state = State{};
  m_rows = std::make_shared<const std::vector<ReviewRow>>();
  // Rows still being read for the last file carry the old number and are thrown away when they
  // arrive.
  ++m_rowsAsked;
  emit rowsChanged();
}

void ReviewControl::Tell(std::string_view word) {
  if (m_reviewing) m_helper.Tell(word);
}

void ReviewControl::Play() {
  if (m_state.ended) Seek(0);  // from the first picture again
  Tell(words::kPlay);
}

void ReviewControl::Pause() { Tell(words::kPause); }

void ReviewControl::Step() { Tell(words::kStep); }

void ReviewControl::Seek(qint64 us) {
  if (!m_reviewing || !m_helper.Running()) return;
  m_state.ended = false;
  // Microseconds to nanoseconds, a negative time taken as 0: 1500000 becomes 1500000000.
  Tell(words::Seek(static_cast<std::uint64_t>(std::max<qint64>(us, 0)) * 1000));
}

void ReviewControl::Heard(const Notice& n, qint64 fileUs, int memory) {
  if (!m_reviewing) return;
  if (n.kind == Notice::Kind::State && (n.text == "playing" || n.text == "paused")) {
    m_state.playing = n.text == "playing";
    emit changed();
    return;
  }
  if (n.kind != Notice::Kind::Review) return;
  if (n.text == "length") {
    const qint64 us = static_cast<qint64>(n.bytes / 1000);
    // A length told again after the cut cannot stretch the timeline past it.
    m_state.lengthUs = m_state.cutAtUs >= 0 ? std::min(us, m_state.cutAtUs) : us;
  } else if (n.text == "nopicture") {
    m_state.noPicture = true;
  } else if (n.text == "end") {
    m_state.ended = true;
    m_state.playing = false;
    // Ended well before the length its header gives: cut off (a kill, a copy cut short).
    // The timeline ends at its last picture.
    if (fileUs >= 0 && m_state.lengthUs > fileUs + kCutUs) {
      // A length of 60000000 with the last picture at 42000000 is cut to 42000000; a last picture
      // at 59500000 is within kCutUs and changes nothing.
      m_state.cutAtUs = fileUs;
      m_state.lengthUs = fileUs;
    }
    if (fileUs < 0) m_state.noPicture = true;
  } else if (n.text == "rows") {
    // Read out of the snapshot memory on a pool thread: tens of megabytes at most.
    const int fd = ::fcntl(memory, F_DUPFD_CLOEXEC, 0);
    // The task reads through its own duplicate, so it does not depend on `memory` staying open.
    if (fd < 0) return;
    QPointer<ReviewControl> self(this);
    const std::uint64_t bytes = n.bytes, asked = m_rowsAsked;
    QThreadPool::globalInstance()->start([self, fd, bytes, asked] {
      std::string handed(bytes, '\0');
      handed.resize(TakeSnapshotMemory(fd, handed.data(), bytes));
      RowList rows = std::make_shared<const std::vector<ReviewRow>>(ReadRows(handed));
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
  emit changed();
}

}  // namespace video
