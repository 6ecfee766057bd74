// Snapshots of the stream at its own size: the next picture the slots carry whole, or,
// for a stream larger than the slots, a PNG the helper encodes into the sealed snapshot
// memory and this writes to the operator's file off the window thread. One of each at a
// time; each answered within its bound, never twice.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace video {

class HelperProcess;
struct Notice;

class HelperSnapshots : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWholeMs = 5000;
  // Longer than the helper's own bound on the encoding (10 s), so that its answer is
  // never too late.
  static constexpr int kHelperSnapshotMs = 12000;

  explicit HelperSnapshots(QObject* parent = nullptr);
  ~HelperSnapshots() override;

  // The snapshot memory, the helper's descriptor 5 (made on first use; -1: it could not
  // be). The review's rows come through it too.
  int Memory();

  // `helper`: the running helper, playing; none: `then` is told nothing came, now.
  // True when the helper was asked (it shows the whole picture meanwhile).
  bool GrabWhole(std::function<void(QImage)> then, HelperProcess* helper);
  bool WholeWanted() const { return static_cast<bool>(m_wholeWanted); }
  // A picture came, of a stream `source` large.
  void PictureCame(const QImage& picture, QSize source);
  bool ByHelper(const QString& path, std::function<void(bool)> then, HelperProcess* helper);
  void Heard(const Notice& n);
  // The helper has gone: a snapshot it was making will not come (said on the next turn).
  void HelperGone();
  // Nothing more to hand a snapshot to.
  void Drop();

 signals:
  // The helper may be told the shown size again.
  void fitAgain();

 private:
  void WholeCame(const QImage& picture, QSize source);
  void Said(bool ok);
  void Written(std::uint64_t bytes);

  int m_memfd = -1;  // kSnapshotBytes, sealed at its size
  std::function<void(QImage)> m_wholeWanted;
  QTimer m_wholeTimer;
  std::function<void(bool)> m_done;
  QTimer m_timer;
  QString m_path;
  std::uint64_t m_number = 0;  // which snapshot a written file answers
};

}  // namespace video
