// The panel's parts a bench drives the gimbal with, built as the application builds
// them but without its window: the session on a port of the ports folder, and the
// video view steering through the session's sources.
#pragma once

#include "AimOnPicture.h"
#include "AimSettings.h"
#include "Aiming.h"
#include "Following.h"
#include "BenchSupport.h"
#include "ConfigFolder.h"
#include "GimbalSession.h"
#include "SettingsTable.h"
#include "VideoSettings.h"
#include "VideoView.h"

namespace bench {

// Declared right after the application: once the view and the session have gone, the
// helper they let go finishes before the application does (as the panel's own end
// awaits it), never destroyed under it while it runs.
struct HelpersAwaited {
  ~HelpersAwaited() { VideoSource::AwaitEndingHelpers(); }
};

// COM<number> at 115200, as the window's list would open it.
inline void OpenPort(GimbalSession& session, unsigned number) {
  if (!session.Open(number, 115200)) Fail("the port did not open");
}

// The view on `address`, with zelk.conf's [video] and [aim], steering, aiming and
// following through the session's; a calibration is kept in the session only.
inline VideoView* OpenView(Prompter& prompter, GimbalSession& session, const QString& address) {
  const settings::Values values = settings::Load(settings::FilePath(), SettingsTable());
  auto* view = new VideoView(prompter, session.Video());
  view->SetOptions(VideoOptionsFrom(values));
  view->SetSteering(session.Steering());
  new AimOnPicture(*view, session.Aim(), session.Follow(), prompter, AimTableFrom(values), [](const aim::Calibration&) { return QString(); });
  view->show();
  view->Open(address);
  return view;
}

}  // namespace bench
