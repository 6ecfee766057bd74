// A recording reviewed: its pictures, played, paused, stepped and sought on a timeline
// marked with the motions' starts and stops and the link's events, and beside them the
// rows of the line that went into the recording, following the playhead (a click on one
// seeks the picture to it). A clip is exported as it was recorded, not encoded again.
// Reviewing sends nothing to the gimbal: this window is given no line.
#pragma once

#include "VideoSource.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QAbstractTableModel;
class QLabel;
class QPushButton;
class QTableView;

// A time in a file as the review shows it: minutes and seconds, hours once there are
// any ("1:00:19.530"); with its milliseconds or not.
QString ReviewClock(qint64 us, bool withMs);
// The wall-clock time of a time in a segment, by its name (invalid for another name).
QDateTime ReviewWallClock(const QString& fileName, qint64 us);

// The file's span with its marks and the playhead; a press or a drag seeks.
class ReviewTimeline : public QWidget {
  Q_OBJECT

 public:
  enum class Mark { Start, Stop, Link };
  explicit ReviewTimeline(QWidget* parent = nullptr);
  void SetLength(qint64 us);
  void SetMarks(std::vector<std::pair<qint64, Mark>> marks);  // µs in the file
  void SetPlayhead(qint64 us);
  void SetClip(qint64 fromUs, qint64 toUs);  // -1: not set
  const std::vector<std::pair<qint64, Mark>>& Marks() const { return m_marks; }
  qint64 AtX(int x) const;  // the file's time under x
  int XOf(qint64 us) const;
  static constexpr int kLabelH = 16;  // the time labels under the marks
  QSize sizeHint() const override { return {640, 30 + kLabelH}; }
  QSize minimumSizeHint() const override { return {120, 30 + kLabelH}; }

 signals:
  void seekTo(qint64 us);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  qint64 m_lengthUs = 0, m_playheadUs = 0, m_fromUs = -1, m_toUs = -1;
  std::vector<std::pair<qint64, Mark>> m_marks;
  qint64 m_lastSeekMs = 0;
};

class ReviewWindow : public QWidget {
  Q_OBJECT

 public:
  // `helper`: the zelk-video program.
  ReviewWindow(QString helper, QWidget* parent = nullptr);
  ~ReviewWindow() override;
  void Open(const QString& file, const VideoSource::Options& options);
  QString File() const { return m_file; }
  void SetEnglish(bool english);
  VideoSource& Source() { return m_source; }

  // The row the playhead is at (the last at or before the shown picture), or -1.
  int CurrentRow() const { return m_current; }
  QTableView* Table() const { return m_table; }
  ReviewTimeline* Timeline() const { return m_timeline; }
  QWidget* Picture() const { return m_picture; }
  // A clip of the span marked (From/To) into `path`, with its rows beside it, by a
  // helper of its own; `finished` gets an empty text, or why it failed.
  void ExportClip(const QString& path, std::function<void(QString)> finished);
  void SetClip(qint64 fromUs, qint64 toUs);
  // The last clip's first picture in the recording: the key frame at or before From.
  qint64 ClipStartUs() const { return m_clipStartUs; }

  // A row's mark on the timeline, if any: a motion's start or stop, the link's events.
  static std::optional<ReviewTimeline::Mark> MarkOf(const video::ReviewRow& row);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void StepBack();

 private:
  void Retranslate();
  void ShowState();
  void OnRows();
  void MarkSome();
  void OnPicture();
  void SeekTo(qint64 us);
  void Follow(qint64 us);
  void AskExport();

  QString m_helperPath;
  QString m_file;
  VideoSource::Options m_options;
  VideoSource m_source;
  bool m_english = false;
  QWidget* m_picture = nullptr;
  ReviewTimeline* m_timeline = nullptr;
  QPushButton* m_play = nullptr;
  QPushButton* m_step = nullptr;
  QPushButton* m_from = nullptr;
  QPushButton* m_to = nullptr;
  QPushButton* m_export = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_keys = nullptr;
  QTableView* m_table = nullptr;
  QAbstractTableModel* m_model = nullptr;
  int m_current = -1;
  std::optional<qint64> m_sought;  // the time a seek asked for, while its picture is shown
  // The rows being marked for the timeline, a share a turn.
  VideoSource::RowList m_marking;
  std::size_t m_marked = 0;
  std::vector<std::pair<qint64, ReviewTimeline::Mark>> m_marksMade;
  QTimer m_markTimer;
  qint64 m_fromUs = -1, m_toUs = -1, m_clipStartUs = -1;
  class QProcess* m_exporter = nullptr;
};
