// The pictures' way in from the helper: the shared memory it writes its slots into
// (sealed at its size), and the copier thread that waits on the helper's frame pipe
// itself, copies the newest slot out and fits it to the size shown, so that a picture
// waits for no turn of the window thread before it is copied. The owner's thread takes
// each copy when told; the receiver knows nothing else of the helper.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace video {

class FrameReceiver : public QObject {
  Q_OBJECT

 public:
  struct Copied {
    QImage picture, shown;
    qint64 receivedUs = 0, fileUs = -1;
  };

  explicit FrameReceiver(QObject* parent = nullptr);
  ~FrameReceiver() override;  // the thread joined before the memory it reads goes

  // A memory of `size` bytes sealed at that size: a helper can neither shrink it (a read
  // past a file's end is SIGBUS) nor grow it (the machine's memory). -1, errno set.
  static int SealedMemory(const char* name, std::uint64_t size);

  // The memory and the thread, made once; false, errno set, when either could not be.
  bool Ready();
  int MemoryFd() const { return m_memfd; }
  // Each helper numbers its slots from nought: whatever one that was killed mid-write
  // left behind reads as nothing written.
  void ClearSlots();
  // The helper's frame pipe, its descriptor 4: the copier takes it at its next wake and
  // closes the one it had; -1: none (the helper let go).
  void HandPipe(int fd);
  void SetShownSize(QSize size);
  QSize ShownSize() const;
  // The newest copy, not yet taken (a null picture when there is none).
  Copied Take();

 signals:
  // A copy waits: said on the owner's thread.
  void copied();

 private:
  void Run();  // the copier thread
  static int NextSlot(int fd, std::string& pending, bool& ended);

  int m_memfd = -1;
  void* m_share = nullptr;
  int m_wake = -1;  // eventfd
  std::thread m_copier;
  mutable std::mutex m_mutex;
  static constexpr int kNoNewPipe = -2;
  int m_nextPipe = kNoNewPipe;  // under m_mutex
  bool m_ends = false;          // under m_mutex
  QSize m_shownSize;            // under m_mutex
  Copied m_copied;              // under m_mutex: the newest copy, not yet taken
};

}  // namespace video
