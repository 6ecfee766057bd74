// The [video] section: where the picture comes from and how it is received.
#pragma once

#include "Settings.h"
#include "VideoSource.h"

#include <QString>
#include <vector>

// source = rtsp[s]://… | http://… | udp://HOST:PORT?codec=h264|h265|mjpeg | sdp:///FILE, transport = auto | tcp,
// jitter = 0 | 50 | 200 (ms), sandbox = auto | required | off (the decoder's walls),
// record-dir = /FOLDER (the desktop's videos folder's ZELK/ when empty), record-limit = N MB | N GB,
// hints = on | off (the line under the picture that names its gestures, off once dismissed).
const std::vector<settings::Key>& VideoKeys();
QString VideoSourceFrom(const settings::Values& values);
bool VideoHintsFrom(const settings::Values& values);
VideoSource::Options VideoOptionsFrom(const settings::Values& values);
// "500 MB", "20 GB" in bytes; 0 for anything else.
quint64 RecordLimitBytes(const std::string& value);
QString DefaultRecordDir();

// The zelk-video program: beside this one (a build), or where the package puts it.
QString VideoHelperPath();
