// The frame receiver: the helper's frame pipe, the copier thread that takes each
// picture out of the shared memory, and the size it is shown at.
#include "VideoSource.h"

#include "HelperLines.h"
#include "FrameShare.h"

#include <mutex>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <poll.h>
#include <unistd.h>

using video::LineOf;

// The copier takes it at its next wake and closes the one it had; -1: none.
void VideoSource::HandFramePipe(int fd) {
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    if (m_nextFramePipe >= 0) ::close(m_nextFramePipe);  // never taken
    m_nextFramePipe = fd;
  }
  const std::uint64_t one = 1;
  if (m_copyWake >= 0 && ::write(m_copyWake, &one, sizeof one) < 0) {}
}

// The newest slot said on the frame pipe in what can be read now (64 KB at most a
// turn: a flood costs the copier, never the window), or -1.
int VideoSource::NextFrameSlot(int fd, std::string& pending, bool& ended) {
  char buf[4096];
  int newest = -1;
  for (std::size_t read = 0; read < 64 * 1024;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) ended = true;
    if (n <= 0) break;
    read += static_cast<std::size_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        if (pending.size() < 64) pending += buf[i];
        continue;
      }
      const video::Notice notice = video::ReadNotice(pending);
      if (notice.kind == video::Notice::Kind::Frame) newest = notice.slot;
      pending.clear();
    }
  }
  return newest;
}

void VideoSource::SetShownSize(QSize size) {
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    m_shownSize = size;
  }
  if (m_helper) m_fitTimer.start();
}

void VideoSource::TellFit() {
  QSize size;
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    size = m_shownSize;
  }
  // A resize while the whole picture is wanted waits for it: told now, the helper would
  // never send the whole, and the snapshot would fail.
  if (m_wholeWanted) return;
  if (!m_helper || size == m_toldFit || size.width() < 16 || size.height() < 16) return;
  m_toldFit = size;
  // A few bytes into a pipe the helper reads at once; QProcess buffers, never blocks.
  m_helper->write(LineOf(video::words::Fit(size.width(), size.height())));
}

// Copied out under the slot's sequence number (a picture the helper was writing
// meanwhile is dropped: a newer one follows), then fitted to the view: 8 MB a frame at
// 1080p, which the window thread never waits for.
void VideoSource::Copier() {
  int pipe = -1;
  std::string pending;
  for (;;) {
    pollfd waits[2] = {{m_copyWake, POLLIN, 0}, {pipe, POLLIN, 0}};
    if (::poll(waits, pipe >= 0 ? 2 : 1, -1) < 0) continue;
    QSize fit;
    {
      std::lock_guard<std::mutex> lk(m_copyMutex);
      if (m_copierEnds) break;
      if (m_nextFramePipe != kNoNewPipe) {
        if (pipe >= 0) ::close(pipe);
        pipe = std::exchange(m_nextFramePipe, kNoNewPipe);
        pending.clear();
      }
      fit = m_shownSize;
    }
    std::uint64_t woken;
    if (waits[0].revents & POLLIN) (void)!::read(m_copyWake, &woken, sizeof woken);
    if (pipe < 0 || !(waits[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    bool ended = false;
    const int slot = NextFrameSlot(pipe, pending, ended);
    if (ended) {
      ::close(pipe);
      pipe = -1;
    }
    if (slot < 0 || slot >= video::kSlots) continue;
    auto* header = static_cast<video::ShareHeader*>(m_share);
    video::SlotHeader& h = header->frames[slot];
    const std::uint64_t before = h.seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    const int width = h.width, height = h.height, stride = h.stride;
    const qint64 received = h.receivedUs, fileUs = h.fileUs;
    if (width < 1 || height < 1 || width > video::kMaxWidth || height > video::kMaxHeight || stride != width * 4) continue;
    QImage picture(width, height, QImage::Format_RGB32);
    const unsigned char* pixels = video::SlotPixels(m_share, slot);
    for (int y = 0; y < height; ++y) std::memcpy(picture.scanLine(y), pixels + std::size_t(y) * stride, std::size_t(width) * 4);
    // A read-modify-write, so that none of the copy's reads comes after it.
    if (h.seq.fetch_add(0, std::memory_order_acq_rel) != before) continue;
    // The helper fits the picture already; only one that came before it was told of a
    // resize is scaled here. A pixel or two off (even sizes) is drawn as it is.
    QImage shown;
    const QSize target = picture.size().scaled(fit, Qt::KeepAspectRatio);
    if (fit.isValid() && !fit.isEmpty() && (std::abs(target.width() - width) > 2 || std::abs(target.height() - height) > 2))
      shown = picture.scaled(fit, Qt::KeepAspectRatio, Qt::FastTransformation);
    {
      // Handed over under the lock (the newest wins): what the window thread and the aim's
      // thread read of the picture was written before it.
      std::lock_guard<std::mutex> lk(m_copyMutex);
      m_copied = {std::move(picture), std::move(shown), received, fileUs};
    }
    QMetaObject::invokeMethod(this, "TakeCopied", Qt::QueuedConnection);  // by name: it carries nothing
  }
  if (pipe >= 0) ::close(pipe);
  std::lock_guard<std::mutex> lk(m_copyMutex);
  if (m_nextFramePipe >= 0) ::close(std::exchange(m_nextFramePipe, kNoNewPipe));
}

void VideoSource::TakeCopied() {
  Copied c;
  {
    std::lock_guard<std::mutex> lk(m_copyMutex);
    c = std::exchange(m_copied, Copied{});
  }
  if (!c.picture.isNull()) Take(std::move(c.picture), std::move(c.shown), c.receivedUs, c.fileUs);
}

void VideoSource::Take(QImage picture, QImage shown, qint64 receivedUs, qint64 fileUs) {
  if (!m_running || !m_helper) return;  // a helper given up on: its last picture is not news
  m_picture = std::move(picture);
  m_shown = shown.isNull() ? m_picture : std::move(shown);
  m_receivedUs = receivedUs;
  m_fileUs = fileUs;
  m_sinceFrame.start();
  m_backoffS = 1;
  m_playedSinceStart = true;
  m_endedBySandbox = false;
  if (!m_fpsWindow.isValid()) m_fpsWindow.start();
  ++m_framesThisSecond;
  SetState(State::Playing);
  if (m_wholeWanted) WholeCame(m_picture);
  emit pictureChanged();
}
