// Aiming by a click and following by a Shift+click, as the video view shows them: the
// click and the lock, the marker and the box over the picture, the menu's calibration
// run and fields of view, the note of how each ended, and every way they end that the
// view sees (the operator's hand, the picture lost, the view closed). The aim and the
// follow are the session's; this only ties them to one view, on its hooks.
#pragma once

#include "AimModel.h"

#include <QObject>
#include <QString>
#include <functional>

class Aiming;
class Following;
class Prompter;
class QMenu;
class QPainter;
class QRect;
class VideoView;

class AimOnPicture : public QObject {
  Q_OBJECT

 public:
  // `save` keeps a table ([aim] in zelk.conf) and returns why it could not, or nothing.
  using SaveTable = std::function<QString(const aim::Calibration&)>;
  // A child of `view`; `table` is the one the aim and the follow begin with.
  AimOnPicture(VideoView& view, Aiming& aiming, Following& following, Prompter& prompter, const aim::Calibration& table, SaveTable save);
  ~AimOnPicture() override;

  // The calibration run, after the operator has said yes.
  void Calibrate();

 private:
  void PaintAim(QPainter& painter, const QRect& r) const;
  void PaintFollow(QPainter& painter, const QRect& r) const;
  void AddMenuEntries(QMenu& menu);
  void AimFinished();
  void FollowFinished();
  void AskFov();
  void KeepRefinedTable();
  QString Note() const;
  void ShowNote();
  bool English() const;

  VideoView& m_view;
  Aiming& m_aiming;
  Following& m_following;
  Prompter& m_prompter;
  SaveTable m_save;
  QString m_aimNote;     // how the last aim or calibration ended
  QString m_followNote;  // how the last follow ended
  bool m_calibrationRun = false;
  int m_camera = 0;
};
