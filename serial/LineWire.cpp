#include "LineWire.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace zelk::serial::wire {

Out& Out::U8(std::uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

Out& Out::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return *this;
}

Out& Out::I64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<unsigned char>(u >> (8 * i)));
  return *this;
}

Out& Out::Bytes(const void* data, std::size_t size) {
  U32(static_cast<std::uint32_t>(size));
  const auto* p = static_cast<const unsigned char*>(data);
  m_bytes.insert(m_bytes.end(), p, p + size);
  return *this;
}

bool In::Need(std::size_t n) {
  if (!m_ok || m_size - m_at < n) m_ok = false;
  return m_ok;
}

std::optional<Kind> In::TakeKind() {
  if (!Need(1)) return std::nullopt;
  const std::uint8_t k = m_data[m_at++];
  const bool panel = k >= static_cast<std::uint8_t>(Kind::Open) && k <= static_cast<std::uint8_t>(Kind::Renew);
  const bool line = k >= static_cast<std::uint8_t>(Kind::Opened) && k <= static_cast<std::uint8_t>(Kind::DeadMan);
  if (!panel && !line) {
    m_ok = false;
    return std::nullopt;
  }
  return static_cast<Kind>(k);
}

std::uint8_t In::U8() { return Need(1) ? m_data[m_at++] : 0; }

std::uint32_t In::U32() {
  if (!Need(4)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(m_data[m_at++]) << (8 * i);
  return v;
}

std::int64_t In::I64() {
  if (!Need(8)) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(m_data[m_at++]) << (8 * i);
  return static_cast<std::int64_t>(v);
}

std::vector<unsigned char> In::Bytes(std::size_t limit) {
  const std::uint32_t n = U32();
  if (!m_ok || n > limit || !Need(n)) {
    m_ok = false;
    return {};
  }
  std::vector<unsigned char> v(m_data + m_at, m_data + m_at + n);
  m_at += n;
  return v;
}

std::string In::Text(std::size_t limit) {
  const std::vector<unsigned char> v = Bytes(limit);
  return std::string(v.begin(), v.end());
}

bool Send(int fd, const Out& message, int flags) {
  const auto& p = message.Packet();
  if (p.size() > kMaxMessage) {
    errno = EMSGSIZE;
    return false;
  }
  for (;;) {
    const ssize_t n = ::send(fd, p.data(), p.size(), MSG_NOSIGNAL | flags);
    if (n == static_cast<ssize_t>(p.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace zelk::serial::wire

namespace zelk::serial::wire {

namespace {

constexpr std::size_t kMaxText = 4096;
// The servers a ports folder names, at most.
constexpr std::size_t kMaxServerPorts = 256;

}  // namespace

Out OpenMessage(const std::string& device, const OpenRequest& request, int deadManMs) {
  Out m(Kind::Open);
  const PortSettings& s = request.settings;
  m.Text(device).U32(s.baud).U32(s.dataBits).U8(static_cast<std::uint8_t>(s.parity)).U8(static_cast<std::uint8_t>(s.stopBits));
  m.U32(s.events).U32(s.writeBufferSize);
  m.U32(s.timeouts.readInterval).U32(s.timeouts.readTotalMultiplier).U32(s.timeouts.readTotalConstant);
  m.U32(s.timeouts.writeTotalMultiplier).U32(s.timeouts.writeTotalConstant);
  m.Text(request.tls.ca).Text(request.tls.cert).Text(request.tls.key);
  m.U32(static_cast<std::uint32_t>(request.connectLimitMs)).U32(static_cast<std::uint32_t>(deadManMs));
  const std::size_t ports = std::min<std::size_t>(request.serverPorts.size(), kMaxServerPorts);
  m.U32(static_cast<std::uint32_t>(ports));
  for (std::size_t i = 0; i < ports; ++i) m.U32(static_cast<std::uint32_t>(request.serverPorts[i]));
  return m;
}

bool ReadOpen(In& in, std::string& device, OpenRequest& request, int& deadManMs) {
  PortSettings& s = request.settings;
  device = in.Text(kMaxText);
  s.baud = in.U32();
  s.dataBits = in.U32();
  const std::uint8_t parity = in.U8(), stop = in.U8();
  s.parity = parity <= static_cast<std::uint8_t>(Parity::Space) ? static_cast<Parity>(parity) : Parity::None;
  s.stopBits = stop <= static_cast<std::uint8_t>(StopBits::Two) ? static_cast<StopBits>(stop) : StopBits::One;
  s.events = in.U32();
  s.writeBufferSize = in.U32();
  s.timeouts.readInterval = in.U32();
  s.timeouts.readTotalMultiplier = in.U32();
  s.timeouts.readTotalConstant = in.U32();
  s.timeouts.writeTotalMultiplier = in.U32();
  s.timeouts.writeTotalConstant = in.U32();
  request.tls.ca = in.Text(kMaxText);
  request.tls.cert = in.Text(kMaxText);
  request.tls.key = in.Text(kMaxText);
  request.connectLimitMs = static_cast<int>(std::min<std::uint32_t>(in.U32(), 600000));
  deadManMs = static_cast<int>(std::min<std::uint32_t>(in.U32(), 60000));
  const std::uint32_t ports = in.U32();
  if (ports > kMaxServerPorts) return false;
  for (std::uint32_t i = 0; i < ports; ++i) {
    const std::uint32_t port = in.U32();
    if (port == 0 || port > 65535) return false;
    request.serverPorts.push_back(static_cast<int>(port));
  }
  return in.Done() && !device.empty();
}

Out OpenedMessage(const Opened& o) {
  Out m(Kind::Opened);
  m.U8(static_cast<std::uint8_t>(o.failure)).U32(static_cast<std::uint32_t>(o.error));
  m.U8(static_cast<std::uint8_t>(o.warning)).U32(static_cast<std::uint32_t>(o.warningError));
  m.U8(static_cast<std::uint8_t>(o.tls)).Text(o.detail.substr(0, kMaxText)).Text(o.note.substr(0, kMaxText));
  return m;
}

bool ReadOpened(In& in, Opened& o) {
  const std::uint8_t failure = in.U8();
  o.error = static_cast<int>(in.U32());
  const std::uint8_t warning = in.U8();
  o.warningError = static_cast<int>(in.U32());
  const std::uint8_t tls = in.U8();
  o.detail = in.Text(kMaxText);
  o.note = in.Text(kMaxText);
  if (failure > static_cast<std::uint8_t>(Opened::Failure::Tls) || warning > static_cast<std::uint8_t>(PortStep::WriteFile) ||
      tls > static_cast<std::uint8_t>(TlsRefusal::Other))
    return false;
  o.failure = static_cast<Opened::Failure>(failure);
  o.warning = static_cast<PortStep>(warning);
  o.tls = static_cast<TlsRefusal>(tls);
  return in.Done();
}

}  // namespace zelk::serial::wire
