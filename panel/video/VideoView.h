// The gimbal's picture in a window of its own: the newest frame, kept in its aspect,
// and a status line (source, size, frame rate, the last frame's time from its arrival
// to its paint, and what the link is doing). Opens from the main window's context
// menu; not modal; follows the language switch. F11 full screen, Esc back.
#pragma once

#include "PictureSteering.h"
#include "VideoSource.h"

#include <QElapsedTimer>
#include <QWidget>

class Prompter;
class QLabel;
class QLineEdit;
class QPushButton;

class VideoPicture : public QWidget {
 public:
  explicit VideoPicture(VideoSource& source, QWidget* parent = nullptr);
  qint64 LastLatencyUs() const { return m_latencyUs; }
  QSize sizeHint() const override { return {640, 360}; }
  // Where the picture is drawn in the widget (letterboxed).
  QRect PictureRect() const;
  void SetSteering(PictureSteering* steering) { m_steering = steering; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void EndDrag();
  VideoSource& m_source;
  PictureSteering* m_steering = nullptr;
  QPoint m_dragFrom;
  bool m_dragging = false;
  qint64 m_latencyUs = -1;
  qint64 m_paintedUs = 0;  // the arrival of the frame painted last
};

class VideoView : public QWidget {
  Q_OBJECT

 public:
  struct Settings {
    QString source;
    VideoSource::Options options;
  };
  // `helper`: the zelk-video program.
  VideoView(Prompter& prompter, const QString& helper, QWidget* parent = nullptr);
  void SetEnglish(bool english);
  void SetOptions(const VideoSource::Options& options) { m_options = options; }
  // Shows the address's picture; a malformed address or an unknown codec is said in a
  // box and nothing changes. False then.
  bool Open(const QString& address);
  // Saves the picture shown as PNG; false with the reason.
  bool SavePicture(const QString& path, QString* error) const;

  VideoSource& Source() { return m_source; }
  // Steering on the picture: the view owns it from here on.
  void SetSteering(PictureSteering* steering);
  PictureSteering* Steering() const { return m_steering; }
  VideoPicture* Picture() const { return m_picture; }
  QString StatusText() const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void ShowStatus();
  void OnSnapshot();

  Prompter& m_prompter;
  VideoSource m_source;
  PictureSteering* m_steering = nullptr;
  VideoSource::Options m_options;
  bool m_english = false;
  QString m_address;
  VideoPicture* m_picture;
  QLabel* m_status;
  QLineEdit* m_addressEdit;
  QPushButton* m_open;
  QPushButton* m_snapshot;
  QElapsedTimer m_statusShown;
};
