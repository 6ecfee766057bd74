#include "GimbalSession.h"

#include "TrafficRecorder.h"

#include <utility>

GimbalSession::GimbalSession(CSerialPort& port, TrafficRecorder& record, QObject* parent)
    : QObject(parent), m_port(port), m_record(record), m_line(port, record) {}

GimbalSession::~GimbalSession() { m_port.ForgetOwner(this); }

bool GimbalSession::Open(unsigned port, unsigned rate) {
  if (m_port.InitPort(this, port, rate, L'N', 8, 0, 9, 512, 1000, 1000, 1000, 1000, 1000)) m_port.StartMonitoring();
  if (!m_port.IsOpened()) return false;
  m_line.Opened(rate);
  return true;
}

void GimbalSession::OnPortReceived(const char* block, const PortReceiveInfo& info) {
  const zelk::Reply r = m_line.Received(block, info);
  if (r.kind != zelk::ReplyKind::None) emit replied(r);
}

void GimbalSession::OnPortReport(const QString& caption, const QString& text, std::function<void()> closed) {
  emit reported(caption, text, std::move(closed));
}

// The port wrote the stops of what moved; when it could not, the operator must know.
void GimbalSession::OnPortGivenUp(bool stopsLost) {
  m_line.Lost();
  emit givenUp(stopsLost);
}

void GimbalSession::OnTlsRefused(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail) {
  emit tlsRefused(portNumber, why, detail);
}

// What an open link says of itself goes into the record.
void GimbalSession::OnLinkNote(const QString& note) { m_record.RecordLinkNote(note.toStdString()); }

void GimbalSession::OnDeadMan(int stops) { emit deadMan(stops); }
