// The recordings' files, made by the panel and handed to the helper open, ahead of their
// use: the helper may write in no folder, so a decoder taken over can neither make files
// of its own nor reach one recorded before. Each file is made under a hidden name of its
// own (O_CREAT | O_EXCL), sent on a socket that is the helper's descriptor 6, and named
// by the panel once the helper says it began it: the panel's clock, the panel's name.
// All the disk work is done in order on a pool thread: a slow disk holds up no window.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace video {

class SegmentFiles : public QObject {
  Q_OBJECT

 public:
  // `ledger`: the file where the panel notes each segment it recorded (RecordingRepair.h).
  explicit SegmentFiles(QString ledger, QObject* parent = nullptr);
  ~SegmentFiles() override;

  // A new helper, recording into `folder`: the helper's end of its socket, for its
  // descriptor 6 (the caller closes it once the helper has it), or -1.
  int Begin(const QString& folder);
  // Files for the helper until it holds `count` not yet begun (the folder made first, as
  // the operator's alone).
  void Offer(int count);
  // The helper began file `number` at `startUtc`: it is named, and noted in the ledger.
  void Began(unsigned number, const QDateTime& startUtc);
  // The helper is gone: a file it was given and never wrote is removed; one it wrote
  // into but never said (killed just after it began) is named and kept.
  void End();

  static constexpr const char* kSparePrefix = ".zelk-next-";

 signals:
  void named(unsigned number, const QString& name);  // file `number`'s name in the folder
  void folderFailed();              // the folder could not be made or written

 private:
  struct Queue;
  struct Batch;
  std::shared_ptr<Queue> m_queue;
  std::shared_ptr<Batch> m_batch;
  QString m_ledger;
  bool m_swept = false;  // what a killed panel left, looked for once
};

}  // namespace video
