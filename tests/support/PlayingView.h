// The video view on a simulator's picture, and real clicks on it, for the tests that
// aim and follow on the picture.
#pragma once

#include "Panel.h"
#include "SimWithVideo.h"
#include "Aiming.h"
#include "Following.h"
#include "VideoView.h"

#include <QTest>

// The view opened on the simulator, once it plays and has settled (the callers check
// that it plays).
inline VideoView* PlayingView(Panel& p, SimWithVideo& sim) {
  VideoView* view = p.dlg->OpenVideo(sim.Url());
  (void)QTest::qWaitFor([view] { return view->Source().CurrentState() == VideoSource::State::Playing; }, 8000);
  QTest::qWait(300);
  return view;
}

// A real click (press and release, no motion) at fractions of the picture.
inline void ClickAt(VideoView* view, double fx, double fy, Qt::KeyboardModifiers modifiers = {}) {
  VideoPicture* picture = view->Picture();
  const QRect r = picture->PictureRect();
  QTest::mouseClick(picture, Qt::LeftButton, modifiers, QPoint(r.x() + int(fx * r.width()), r.y() + int(fy * r.height())));
}
