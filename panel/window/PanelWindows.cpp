/*
 * Makes the traffic, video and review windows on first use and holds them in QPointers, which turn
 * null when a window is destroyed, so the next open builds a new one. A new window gets the
 * current language, and SetEnglish passes later switches to those that exist. The video view is
 * wired to the session's steering, aim and follow; dismissed hints and a changed aim table are
 * written to the settings file.
 */
#include "PanelWindows.h"

#include "AimOnPicture.h"
#include "AimSettings.h"
#include "ConfigFolder.h"
#include "FileDialogs.h"
#include "Frame.h"
#include "GimbalSession.h"
#include "Prompter.h"
#include "ReviewWindow.h"
#include "SettingsFile.h"
#include "SettingsText.h"
#include "Texts.h"
#include "TrafficRecorder.h"
#include "TrafficWindow.h"
#include "VideoSettings.h"
#include "VideoView.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

namespace {

void ShowOnTop(QWidget& w) {
  w.show();
  w.raise();
  w.activateWindow();
}

}  // namespace

PanelWindows::PanelWindows(QWidget& panel, Prompter& prompter, GimbalSession& session, std::function<int()> threshold)
    : m_panel(panel), m_prompter(prompter), m_session(session), m_threshold(std::move(threshold)) {}

// Left to the panel's child cleanup, these two would go only in the QWidget destructor, after the
// members of a derived panel. Deleting a null pointer does nothing, so a window never opened needs
// no check.
PanelWindows::~PanelWindows() {
  delete m_videoView.data();
  delete m_review.data();
}

void PanelWindows::SetEnglish(bool english) {
  m_english = english;
  if (m_traffic) m_traffic->SetEnglish(english);
  if (m_videoView) m_videoView->SetEnglish(english);
  if (m_review) m_review->SetEnglish(english);
}

void PanelWindows::AddMenuEntries(QMenu& menu) {
  QObject::connect(menu.addAction(texts::kTrafficItem.In(m_english)), &QAction::triggered, &m_panel, [this] { OpenTraffic(); });
  QObject::connect(menu.addAction(texts::kVideoItem.In(m_english)), &QAction::triggered, &m_panel, [this] { OpenVideo(); });
  QObject::connect(menu.addAction(texts::kReviewItem.In(m_english)), &QAction::triggered, &m_panel, [this] { OpenReview(); });
}

void PanelWindows::EndSteering() {
  if (m_videoView) m_videoView->EndSteering();
}

std::string PanelWindows::SettingsPath() const { return m_settingsPath.isEmpty() ? settings::FilePath() : m_settingsPath.toStdString(); }

void PanelWindows::SayCannotSave(const std::string& path, const std::string& error) {
  m_prompter.ShowBox(texts::kCannotSaveSettings.In(m_english).arg(QString::fromStdString(path), QString::fromStdString(error)),
                     ApplicationName(), BoxIcon::Error, {});
}

TrafficWindow* PanelWindows::OpenTraffic() {
  if (!m_traffic) {
    m_traffic = new TrafficWindow(m_session.Record(), m_prompter, m_threshold, &m_panel);
    m_traffic->SetEnglish(m_english);
  }
  ShowOnTop(*m_traffic);
  return m_traffic;
}

VideoView* PanelWindows::OpenVideo(const QString& address) {
  if (!m_videoView) {
    m_videoView = new VideoView(m_prompter, m_session.Video(), &m_panel);
    m_videoView->SetEnglish(m_english);
    VideoSource::Options options = VideoOptionsFrom(m_settings);
    if (!m_recordFolder.isEmpty()) options.recordDir = m_recordFolder;  // --record, for this run
    m_videoView->SetOptions(options);
    // Until the operator has dismissed it once: then never again (kept in zelk.conf).
    m_videoView->ShowHints(!m_videoHintsDismissed && VideoHintsFrom(m_settings), [this] {
      // The save does not update m_settings, so this flag keeps the hints from a view made later
      // in the same run, even when the write fails.
      m_videoHintsDismissed = true;
      const std::string path = SettingsPath();
      const std::string error = settings::Update(path, [](const std::string& bytes) {
        return settings::EditResult{settings::WithSetting(bytes, "[video]", "hints", "off"), {}};
      });
      if (!error.empty()) SayCannotSave(path, error);
    });
    // Steering, aiming and following on the picture are the session's, through its line.
    m_videoView->SetSteering(m_session.Steering());
    new AimOnPicture(*m_videoView, m_session.Aim(), m_session.Follow(), m_prompter, AimTableFrom(m_settings), [this](const aim::Calibration& table) {
      const std::string path = SettingsPath();
      const std::string error = SaveAimTable(path, table);
      // An empty string reports success; otherwise it carries the failure text.
      return error.empty() ? QString()
                           : texts::kCannotSaveSettings.In(m_english).arg(QString::fromStdString(path), QString::fromStdString(error));
    });
  }
  ShowOnTop(*m_videoView);
  const QString had = m_videoView->Address();
  const QString source = !address.isEmpty() ? address : !had.isEmpty() ? had : VideoSourceFrom(m_settings);
  // A given address is opened even while another plays. Without one, only a stopped view connects:
  // a view playing its address is just raised, while a stopped one reopens it. With no address
  // from any of the three places, the view is shown without a source.
  if (!source.isEmpty() && (!address.isEmpty() || m_videoView->Source().CurrentState() == VideoSource::State::Stopped))
    m_videoView->Open(source);
  return m_videoView;
}

// Given nothing of the line: reviewing never moves the gimbal.
ReviewWindow* PanelWindows::OpenReview(const QString& file) {
  if (!m_review) {
    m_review = new ReviewWindow(VideoHelperPath(), &m_panel);
    m_review->SetEnglish(m_english);
  }
  if (!file.isEmpty()) {
    m_review->Open(file, VideoOptionsFrom(m_settings));
    ShowOnTop(*m_review);
    return m_review;
  }
  const VideoSource::Options options = VideoOptionsFrom(m_settings);
  // The chooser starts in the folder of the recording last reviewed, else this run's recording
  // folder, else the configured one: after /rec/one.mkv it starts in /rec.
  const QString folder = !m_review->File().isEmpty() ? QFileInfo(m_review->File()).path() : !m_recordFolder.isEmpty() ? m_recordFolder : options.recordDir;
  auto* dialog = new QFileDialog(&m_panel, texts::kReviewOpenTitle.In(m_english), folder, texts::kReviewRecordings.In(m_english));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  SpeakPanelLanguage(*dialog, m_english);
  QObject::connect(dialog, &QFileDialog::fileSelected, &m_panel, [this](const QString& chosen) {
    // The dialog does not block, so the review window may be gone by the time a file is chosen.
    if (!m_review) return;
    m_review->Open(chosen, VideoOptionsFrom(m_settings));
    ShowOnTop(*m_review);
  });
  dialog->open();
  // Returns before a choice is made; a newly made window stays hidden until a file is chosen, and
  // cancelling leaves it so.
  return m_review;
}
