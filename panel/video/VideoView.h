// The gimbal's picture in a window of its own: the newest frame, kept in its aspect,
// and a status line (source, size, frame rate, the last frame's time from its arrival
// to its paint, and what the link is doing). Opens from the main window's context
// menu; not modal; follows the language switch. F11 full screen, Esc back.
#pragma once

#include "CameraLogins.h"
#include "PictureSteering.h"
#include "VideoSource.h"

#include <QElapsedTimer>
#include <array>
#include <functional>
#include <vector>
#include <QTimer>
#include <QHash>
#include <QSet>
#include <QWidget>

class Prompter;
class QLabel;
class QMenu;
class QPainter;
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
  // Drawn over the picture, in order, given where the picture is (a marker, a box).
  using Overlay = std::function<void(QPainter&, const QRect& picture)>;
  void AddOverlay(Overlay overlay) { m_overlays.push_back(std::move(overlay)); }
  // Only a picture that plays is steered on.
  bool Live() const;
  // Steering has ended (the picture lost, Esc): a drag or a key under way is over until
  // the next press.
  void DropDrag();
  // A click (a press and release that did not move): fractions of the picture.
  std::function<void(QPointF)> onClick;
  // A Shift+click: the object there is followed.
  std::function<void(QPointF)> onLock;
  // The operator's hand on the picture (a press, the wheel, a key): whatever steers by
  // itself there is over.
  std::function<void()> onOperator;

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
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void EndDrag();
  void EndKeys();
  void EndAutomatic();
  VideoSource& m_source;
  PictureSteering* m_steering = nullptr;
  std::vector<Overlay> m_overlays;
  QPoint m_dragFrom;
  bool m_dragging = false;
  bool m_moved = false;  // the press went further than a click
  qint64 m_latencyUs = -1;
  qint64 m_paintedUs = 0;  // the arrival of the frame painted last
  // The arrow keys that steer now, and the release each may still take back: a
  // keyboard's auto-repeat can come as a release and a press that Qt does not see as
  // one, and a press right behind its release continues the hold.
  std::array<bool, 4> m_keyDown{};
  std::array<QTimer, 4> m_keyRelease;
};

class VideoView : public QWidget {
  Q_OBJECT

 public:
  struct Settings {
    QString source;
    VideoSource::Options options;
  };
  // Shows `source` (the session's), which it starts and stops.
  VideoView(Prompter& prompter, VideoSource& source, QWidget* parent = nullptr);
  ~VideoView() override;
  void SetEnglish(bool english);
  void SetOptions(const VideoSource::Options& options) { m_options = options; }
  // The line under the picture that names its gestures; `dismissed` is told once the
  // operator has closed it (to keep it closed).
  void ShowHints(bool shown, std::function<void()> dismissed = {});
  bool HintsShown() const;
  // Where remembered camera logins are kept (tests); the config folder's "cameras".
  void SetLoginsPath(const QString& path) { m_loginsPath = path; }
  // Where the last login the operator asked to remember went (tests).
  video::LoginStore LoginKeptIn() const { return m_loginKeptIn; }
  // Shows the address's picture; a malformed address or an unknown codec is said in a
  // box and nothing changes. False then.
  bool Open(const QString& address);
  // A snapshot: the next picture at the stream's own size, written as PNG off the
  // window thread; a failure is said in a box. `saved` (tests) when it is done.
  void SaveSnapshot(const QString& path, std::function<void(bool)> saved = {});
  // The stream as it comes into the recordings' folder ([video] record-dir), by the
  // helper; a full disk ends it with a box, and nothing else.
  void Record(bool on);

  VideoSource& Source() { return m_source; }
  PictureSteering* Steering() const { return m_steering; }
  VideoPicture* Picture() const { return m_picture; }
  QLineEdit* AddressField() const { return m_addressEdit; }
  QString StatusText() const;
  // Why the picture failed for good, in a sentence of its own (wrapped under the status),
  // or empty.
  QString FaultText() const;
  QString Address() const { return m_address; }

  // The drag, keys and wheel steer through `steering` (the session's).
  void SetSteering(PictureSteering& steering);
  bool English() const { return m_english; }
  // A note of what steers on the picture by itself, at the status line's end (empty:
  // none).
  void SetNote(const QString& note);
  // Every motion begun on the picture ends (the picture lost, Esc, the view closed, the
  // window's word); steeringEnded says so to what steers by itself.
  void EndSteering();

 signals:
  // The picture as what steers by it sees it: the one shown while it plays, else a null
  // one; with its arrival (steady clock, µs).
  void pictured(const QImage& shown, qint64 receivedUs);
  // The operator steers in the view (a key, a press, the wheel).
  void operatorSteers();
  void steeringEnded();
  // The view closes (after steeringEnded), its picture still there.
  void closing();
  // The context menu, with the gestures in it: entries of the picture's other parts go
  // in here.
  void menuAsked(QMenu* menu);
  void languageChanged();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void ShowStatus();
  void OnSnapshot();
  void RecordingChanged();
  void PushPicture();
  // Logins: given in the address, asked for when the camera says 401, kept until the
  // panel ends, and remembered on request.
  VideoSource::Credentials LoginFor(const video::VideoAddress& address);
  void LoginRefused();
  void RememberedCame(const QString& camera, const video::Remembered& found);
  void AskLogin();
  QString LoginsPath() const;
  QHash<QString, VideoSource::Credentials> m_logins;  // by HOST:PORT
  QString m_loginsPath;
  bool m_loginAsked = false;  // the 401 of this start has been answered
  bool m_othersReadLoginsSaid = false;
  QSet<QString> m_lookedUp;  // cameras whose remembered login has been looked up this run
  video::LoginStore m_loginKeptIn = video::LoginStore::None;

  Prompter& m_prompter;
  VideoSource& m_source;
  PictureSteering* m_steering = nullptr;
  QString m_note;
  VideoSource::Options m_options;
  bool m_english = false;
  QString m_address;
  VideoPicture* m_picture;
  QLabel* m_status;
  QLabel* m_fault;
  QWidget* m_hints;
  QLabel* m_hintText;
  QPushButton* m_hintDismiss;
  std::function<void()> m_hintsDismissed;
  QLineEdit* m_addressEdit;
  QPushButton* m_open;
  QPushButton* m_snapshot;
  QPushButton* m_record;
  QElapsedTimer m_recordSince;
  QTimer m_recordTick;
  QString m_recordEndSaid;  // the helper's reason already said in a box
  QElapsedTimer m_statusShown;
};
