// The windows of its own that the panel opens from its context menu: each is a part
// that the window only shows, hands the language, and closes with itself.
#include "AimSettings.h"
#include "ConfigFolder.h"
#include "Frame.h"
#include "GamepadControl.h"
#include "Texts.h"
#include "TrafficWindow.h"
#include "VideoSettings.h"
#include "VideoView.h"
#include "ZELKDlg.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QComboBox>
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

// The address given, else the one the view had, else [video] source.
VideoView* CZELKDlg::OpenVideo(const QString& address) {
  if (!m_videoView) {
    m_videoView = new VideoView(m_prompter, VideoHelperPath(), this);
    m_videoView->SetEnglish(m_bEnglish);
    m_videoView->SetOptions(VideoOptionsFrom(m_settings));
    // Steering on the picture: the gamepad's way to the line, as the picture's source.
    PictureSteering::Host host;
    host.portOpen = [this] { return m_bPortOpen && m_port.IsOpened(); };
    host.chosenSpeed = [this] { return zelk::ReadDecimal(m_cbSpeed->currentText().toStdString()).value; };
    host.lineRate = [this] { return static_cast<unsigned>(zelk::ReadDecimal(m_cbBaud->currentText().toStdString()).value); };
    host.send = [this](const std::string& text) { Send(text); };
    host.start = [this](steering::Axis a) { return m_arbiter.Start(steering::Source::Picture, a); };
    host.stop = [this](steering::Axis a) { m_arbiter.Stop(steering::Source::Picture, a); };
    m_videoView->SetSteering(new PictureSteering(std::move(host)));
    // Aiming by a click: the weakest source; its pulses' stops are the port thread's.
    Aiming::Host aim;
    aim.start = [this](steering::Axis a) { return m_bPortOpen && m_arbiter.Start(steering::Source::Aim, a); };
    aim.pulse = [this](steering::Axis a, int speed, double seconds, std::function<void()> stopped) {
      return SendPulse(a, speed, seconds, std::move(stopped));
    };
    aim.endNow = [this](steering::Axis a) { m_port.EndPulseNow(a == steering::Axis::Pan ? 0 : 1); };
    aim.drop = [this](steering::Axis a) { m_port.DropPulse(a == steering::Axis::Pan ? 0 : 1); };
    aim.released = [this](steering::Axis a) { m_arbiter.Released(steering::Source::Aim, a); };
    m_videoView->SetAiming(std::move(aim), AimTableFrom(m_settings), [this](const aim::Calibration& table) {
      const std::string path = m_settingsPath.isEmpty() ? settings::FilePath() : m_settingsPath.toStdString();
      const std::string error = SaveAimTable(path, table);
      return error.empty() ? QString()
                           : texts::kCannotSaveSettings.In(m_bEnglish).arg(QString::fromStdString(path), QString::fromStdString(error));
    });
  }
  ShowOnTop(*m_videoView);
  const QString source = address.isEmpty() ? VideoSourceFrom(m_settings) : address;
  if (!source.isEmpty() && (!address.isEmpty() || m_videoView->Source().CurrentState() == VideoSource::State::Stopped))
    m_videoView->Open(source);
  return m_videoView;
}
