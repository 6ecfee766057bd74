// The windows of its own that the panel opens from its context menu: each is a part
// that the window only shows, hands the language, and closes with itself.
#include "AimSettings.h"
#include "ConfigFolder.h"
#include "FileDialogs.h"
#include "Frame.h"
#include "SettingsFile.h"
#include "SettingsText.h"
#include "GamepadControl.h"
#include "Texts.h"
#include "TrafficRecorder.h"
#include "TrafficWindow.h"
#include "VideoSettings.h"
#include "ReviewWindow.h"
#include "VideoView.h"
#include "ZELKDlg.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QComboBox>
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

void CZELKDlg::contextMenuEvent(QContextMenuEvent* e) {
  QWidget* under = childAt(e->pos());
  if (under && !qobject_cast<QLabel*>(under) && !qobject_cast<QGroupBox*>(under)) return;
  QMenu menu(this);
  menu.addSeparator();
  connect(menu.addAction(texts::kTrafficItem.In(m_bEnglish)), &QAction::triggered, this, [this] { OpenTraffic(); });
  connect(menu.addAction(texts::kVideoItem.In(m_bEnglish)), &QAction::triggered, this, [this] { OpenVideo(); });
  connect(menu.addAction(texts::kReviewItem.In(m_bEnglish)), &QAction::triggered, this, [this] { OpenReview(); });
  m_gamepad->AddMenuEntry(menu, m_bEnglish, [this](bool on) { SetGamepadEnabled(on); });
  QAction* about = menu.addAction(QString::fromUtf8(texts::kAboutItem));
  connect(about, &QAction::triggered, this, [this] { OnAbout(); });
  menu.exec(e->globalPos());
}

TrafficWindow* CZELKDlg::OpenTraffic() {
  if (!m_traffic) {
    m_traffic = new TrafficWindow(m_record, m_prompter, [this] { return static_cast<int>(m_nThreshold); }, this);
    m_traffic->SetEnglish(m_bEnglish);
  }
  ShowOnTop(*m_traffic);
  return m_traffic;
}

// The address given, else the one the view had, else [video] source. A view closed
// and opened again connects to its address again.
VideoView* CZELKDlg::OpenVideo(const QString& address) {
  if (!m_videoView) {
    m_videoView = new VideoView(m_prompter, VideoHelperPath(), this);
    m_videoView->SetEnglish(m_bEnglish);
    VideoSource::Options options = VideoOptionsFrom(m_settings);
    if (!m_recordFolder.isEmpty()) options.recordDir = m_recordFolder;  // --record, for this run
    m_videoView->SetOptions(options);
    // Until the operator has dismissed it once: then never again (kept in zelk.conf).
    m_videoView->ShowHints(!m_videoHintsDismissed && VideoHintsFrom(m_settings), [this] {
      m_videoHintsDismissed = true;
      const std::string path = m_settingsPath.isEmpty() ? settings::FilePath() : m_settingsPath.toStdString();
      const std::string error = settings::Update(path, [](const std::string& bytes) {
        return settings::EditResult{settings::WithSetting(bytes, "[video]", "hints", "off"), {}};
      });
      if (!error.empty())
        m_prompter.ShowBox(texts::kCannotSaveSettings.In(m_bEnglish).arg(QString::fromStdString(path), QString::fromStdString(error)),
                           ApplicationName(), BoxIcon::Error, {});
    });
    // The line beside the picture in a recording: what went out and came back, as the
    // traffic window shows it.
    m_record.onEntry = [this](const zelk::TrafficEntry& e, std::int64_t steadyUs) {
      if (!m_videoView || !m_videoView->Source().RecordingState().on) return;
      const char* arrow = e.way == zelk::Way::Out ? "→ " : e.way == zelk::Way::In ? "← " : "⇄ ";
      m_videoView->Source().LineRow(steadyUs, zelk::CsvRecord(e), arrow + (e.meaning.empty() ? zelk::ShownBytes(e) : e.meaning));
    };
    // Steering and aiming on the picture go through the line as the picture's and the aim's.
    m_videoView->SetLine(m_line, AimTableFrom(m_settings), [this](const aim::Calibration& table) {
      const std::string path = m_settingsPath.isEmpty() ? settings::FilePath() : m_settingsPath.toStdString();
      const std::string error = SaveAimTable(path, table);
      return error.empty() ? QString()
                           : texts::kCannotSaveSettings.In(m_bEnglish).arg(QString::fromStdString(path), QString::fromStdString(error));
    });
  }
  ShowOnTop(*m_videoView);
  const QString had = m_videoView->Address();
  const QString source = !address.isEmpty() ? address : !had.isEmpty() ? had : VideoSourceFrom(m_settings);
  if (!source.isEmpty() && (!address.isEmpty() || m_videoView->Source().CurrentState() == VideoSource::State::Stopped))
    m_videoView->Open(source);
  return m_videoView;
}

// Given nothing of the line: reviewing never moves the gimbal.
ReviewWindow* CZELKDlg::OpenReview(const QString& file) {
  if (!m_review) {
    m_review = new ReviewWindow(VideoHelperPath(), this);
    m_review->SetEnglish(m_bEnglish);
  }
  if (!file.isEmpty()) {
    m_review->Open(file, VideoOptionsFrom(m_settings));
    ShowOnTop(*m_review);
    return m_review;
  }
  const VideoSource::Options options = VideoOptionsFrom(m_settings);
  const QString folder = !m_review->File().isEmpty() ? QFileInfo(m_review->File()).path() : !m_recordFolder.isEmpty() ? m_recordFolder : options.recordDir;
  auto* dialog = new QFileDialog(this, texts::kReviewOpenTitle.In(m_bEnglish), folder, texts::kReviewRecordings.In(m_bEnglish));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  SpeakPanelLanguage(*dialog, m_bEnglish);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& chosen) {
    if (!m_review) return;
    m_review->Open(chosen, VideoOptionsFrom(m_settings));
    ShowOnTop(*m_review);
  });
  dialog->open();
  return m_review;
}
