#include "GimbalSession.h"

#include "Aiming.h"
#include "Following.h"
#include "GamepadSteering.h"
#include "PictureSteering.h"
#include "Traffic.h"
#include "TrafficRecorder.h"
#include "VideoSettings.h"
#include "VideoSource.h"

#include <utility>

GimbalSession::GimbalSession(CSerialPort& port, TrafficRecorder& record, QObject* parent)
    : QObject(parent), m_port(port), m_record(record), m_line(port, record) {
  connect(&m_news, &PortNews::received, this, &GimbalSession::Received);
  connect(&m_news, &PortNews::reported, this, &GimbalSession::reported);
  connect(&m_news, &PortNews::givenUp, this, &GimbalSession::GivenUp);
  connect(&m_news, &PortNews::tlsRefused, this, &GimbalSession::tlsRefused);
  // What an open link says of itself goes into the record.
  connect(&m_news, &PortNews::linkNote, this, [this](const QString& note) { m_record.RecordLinkNote(note.toStdString()); });
  connect(&m_news, &PortNews::deadMan, this, &GimbalSession::deadMan);
}

// What steers stops through the line while the line is still here.
GimbalSession::~GimbalSession() {
  m_following.reset();
  m_aiming.reset();
  m_steering.reset();
  m_stick.reset();
  m_record.onEntry = nullptr;
  m_video.reset();
  m_port.ForgetOwner(&m_news);
}

// The line beside the picture in a recording: what went out and came back, as the
// traffic window shows it, on the stream's own timeline.
VideoSource& GimbalSession::Video() {
  if (m_video) return *m_video;
  m_video = std::make_unique<VideoSource>(VideoHelperPath());
  m_record.onEntry = [this](const zelk::TrafficEntry& e, std::int64_t steadyUs) {
    if (!m_video->RecordingState().on) return;
    const char* arrow = e.way == zelk::Way::Out ? "→ " : e.way == zelk::Way::In ? "← " : "⇄ ";
    m_video->LineRow(steadyUs, zelk::CsvRecord(e), arrow + (e.meaning.empty() ? zelk::ShownBytes(e) : e.meaning));
  };
  return *m_video;
}

namespace {

template <typename Source>
Source& MadeOnFirstUse(std::unique_ptr<Source>& source, Line& line) {
  if (!source) source = std::make_unique<Source>(line);
  return *source;
}

}  // namespace

GamepadSteering& GimbalSession::Stick() { return MadeOnFirstUse(m_stick, m_line); }
PictureSteering& GimbalSession::Steering() { return MadeOnFirstUse(m_steering, m_line); }
Aiming& GimbalSession::Aim() { return MadeOnFirstUse(m_aiming, m_line); }
Following& GimbalSession::Follow() { return MadeOnFirstUse(m_following, m_line); }

bool GimbalSession::Open(unsigned port, unsigned rate) {
  if (m_port.InitPort(&m_news, port, rate, L'N', 8, 0, 9, 512, 1000, 1000, 1000, 1000, 1000)) m_port.StartMonitoring();
  if (!m_port.IsOpened()) return false;
  m_line.Opened(rate);
  return true;
}

void GimbalSession::Received(const char* block, const PortReceiveInfo& info) {
  const zelk::Reply r = m_line.Received(block, info);
  if (r.kind != zelk::ReplyKind::None) emit replied(r);
}

// The port wrote the stops of what moved; when it could not, the operator must know.
void GimbalSession::GivenUp(bool stopsLost) {
  m_line.Lost();
  emit givenUp(stopsLost);
}
