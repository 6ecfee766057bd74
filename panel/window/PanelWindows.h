// The windows of its own that the panel opens from its context menu: the traffic, the
// video view and a recording's review. Each is made on first use, speaks the panel's
// language, and goes with the panel; the view steers through the session's line.
#pragma once

#include "Settings.h"

#include <QPointer>
#include <QString>
#include <functional>

class GimbalSession;
class Prompter;
class QMenu;
class QWidget;
class ReviewWindow;
class TrafficWindow;
class VideoView;

class PanelWindows {
 public:
  // `threshold`: the drift threshold the panel holds, for the traffic's plot.
  PanelWindows(QWidget& panel, Prompter& prompter, GimbalSession& session, std::function<int()> threshold);
  ~PanelWindows();  // the view that steers goes while the line it steers through is here

  void SetSettings(const settings::Values& values, const QString& path) {
    m_settings = values;
    m_settingsPath = path;
  }
  // --record: the recordings' folder of this run.
  void SetRecordFolder(const QString& folder) { m_recordFolder = folder; }
  void SetEnglish(bool english);
  // The menu's entries for the three.
  void AddMenuEntries(QMenu& menu);

  // The traffic window, made on first use; shown and raised.
  TrafficWindow* OpenTraffic();
  // The video view, on `address` when one is given, else the one it had, else [video]
  // source. A view closed and opened again connects to its address again.
  VideoView* OpenVideo(const QString& address = {});
  // A recording reviewed; without a file, the operator chooses one (not modal).
  ReviewWindow* OpenReview(const QString& file = {});
  // What the view steers ends, once.
  void EndSteering();

  // zelk.conf as read at start, and a change to it that could not be saved, said.
  std::string SettingsPath() const;
  void SayCannotSave(const std::string& path, const std::string& error);

 private:
  QWidget& m_panel;
  Prompter& m_prompter;
  GimbalSession& m_session;
  std::function<int()> m_threshold;
  settings::Values m_settings;
  QString m_settingsPath;
  QString m_recordFolder;
  bool m_english = false;
  bool m_videoHintsDismissed = false;
  QPointer<TrafficWindow> m_traffic;
  QPointer<VideoView> m_videoView;
  QPointer<ReviewWindow> m_review;
};
