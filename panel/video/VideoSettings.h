// The [video] section: where the picture comes from and how it is received.
#pragma once

#include "Settings.h"
#include "VideoSource.h"

#include <QString>
#include <vector>

// source = rtsp[s]://… | http://… | udp://HOST:PORT?codec=h264|h265|mjpeg | sdp:///FILE, transport = auto | tcp,
// jitter = 0 | 50 | 200 (ms), sandbox = auto | required | off (the decoder's walls).
const std::vector<settings::Key>& VideoKeys();
QString VideoSourceFrom(const settings::Values& values);
VideoSource::Options VideoOptionsFrom(const settings::Values& values);

// The zelk-video program: beside this one (a build), or where the package puts it.
QString VideoHelperPath();
