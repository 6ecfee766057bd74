#include "FrameReceiver.h"

#include "FrameShare.h"
#include "HelperWords.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace video {

FrameReceiver::FrameReceiver(QObject* parent) : QObject(parent) {}

FrameReceiver::~FrameReceiver() {
  if (m_copier.joinable()) {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_ends = true;
    }
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {}  // a counter at its most still wakes
    m_copier.join();
  }
  if (m_wake >= 0) ::close(m_wake);
  if (m_share) ::munmap(m_share, kShareBytes);
  if (m_memfd >= 0) ::close(m_memfd);
}

int FrameReceiver::SealedMemory(const char* name, std::uint64_t size) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd >= 0 && (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
                  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool FrameReceiver::Ready() {
  if (m_copier.joinable()) return true;
  if (m_memfd < 0 && (m_memfd = SealedMemory("zelk-video", kShareBytes)) < 0) return false;
  if (!m_share) {
    void* share = ::mmap(nullptr, kShareBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_memfd, 0);
    if (share == MAP_FAILED) return false;
    m_share = share;
  }
  if (m_wake < 0 && (m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) return false;
  m_copier = std::thread([this] { Run(); });
  return true;
}

void FrameReceiver::ClearSlots() {
  auto* header = static_cast<ShareHeader*>(m_share);
  for (auto& slot : header->frames) slot.seq.store(0, std::memory_order_release);
}

void FrameReceiver::HandPipe(int fd) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_nextPipe >= 0) ::close(m_nextPipe);  // never taken
    m_nextPipe = fd;
  }
  const std::uint64_t one = 1;
  if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {}
}

void FrameReceiver::SetShownSize(QSize size) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_shownSize = size;
}

QSize FrameReceiver::ShownSize() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_shownSize;
}

FrameReceiver::Copied FrameReceiver::Take() {
  std::lock_guard<std::mutex> lk(m_mutex);
  return std::exchange(m_copied, Copied{});
}

// The newest slot said on the frame pipe in what can be read now (64 KB at most a
// turn: a flood costs the copier, never the window), or -1.
int FrameReceiver::NextSlot(int fd, std::string& pending, bool& ended) {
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
      const Notice notice = ReadNotice(pending);
      if (notice.kind == Notice::Kind::Frame) newest = notice.slot;
      pending.clear();
    }
  }
  return newest;
}

// Copied out under the slot's sequence number (a picture the helper was writing
// meanwhile is dropped: a newer one follows), then fitted to the view: 8 MB a frame at
// 1080p, which the window thread never waits for.
void FrameReceiver::Run() {
  int pipe = -1;
  std::string pending;
  for (;;) {
    pollfd waits[2] = {{m_wake, POLLIN, 0}, {pipe, POLLIN, 0}};
    if (::poll(waits, pipe >= 0 ? 2 : 1, -1) < 0) continue;
    // The wake is taken before what it says is looked at: a wake given after this read
    // (an end, a new pipe) is either seen under the lock below or wakes the next poll.
    std::uint64_t woken;
    if (waits[0].revents & POLLIN) (void)!::read(m_wake, &woken, sizeof woken);
    QSize fit;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      if (m_ends) break;
      if (m_nextPipe != kNoNewPipe) {
        if (pipe >= 0) ::close(pipe);
        pipe = std::exchange(m_nextPipe, kNoNewPipe);
        pending.clear();
      }
      fit = m_shownSize;
    }
    if (pipe < 0 || !(waits[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    bool ended = false;
    const int slot = NextSlot(pipe, pending, ended);
    if (ended) {
      ::close(pipe);
      pipe = -1;
    }
    if (slot < 0 || slot >= kSlots) continue;
    auto* header = static_cast<ShareHeader*>(m_share);
    SlotHeader& h = header->frames[slot];
    const std::uint64_t before = h.seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    const int width = h.width, height = h.height, stride = h.stride;
    const qint64 received = h.receivedUs, fileUs = h.fileUs;
    if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight || stride != width * 4) continue;
    QImage picture(width, height, QImage::Format_RGB32);
    const unsigned char* pixels = SlotPixels(m_share, slot);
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
      // Handed over under the lock (the newest wins): what the owner's thread and the
      // aim's thread read of the picture was written before it.
      std::lock_guard<std::mutex> lk(m_mutex);
      m_copied = {std::move(picture), std::move(shown), received, fileUs};
    }
    QMetaObject::invokeMethod(this, &FrameReceiver::copied, Qt::QueuedConnection);
  }
  if (pipe >= 0) ::close(pipe);
  std::lock_guard<std::mutex> lk(m_mutex);
  if (m_nextPipe >= 0) ::close(std::exchange(m_nextPipe, kNoNewPipe));
}

}  // namespace video
