#include "VideoAddress.h"

#include <cctype>

namespace video {

namespace {

// Printable ASCII without spaces, quotes or backslashes: an address goes into a
// pipeline's description, where those would be the parser's own.
bool Printable(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f || c == '"' || c == '\\') return false;
  return true;
}

// HOST:PORT, the host a name, an IPv4 address or an IPv6 address in brackets.
bool HostPort(std::string_view text, std::string& host, int& port, bool portNeeded) {
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
  } else {
    const auto colon = text.find(':');
    host = std::string(text.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_') return false;
  if (rest.empty()) {
    port = 0;
    return !portNeeded;
  }
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  port = 0;
  for (const char c : rest.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

// A user or a password as RFC 3986 writes them: %XX for what an address cannot hold.
bool Unescaped(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() > 256) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    const char hex[3] = {text[i + 1], text[i + 2], 0};
    const int c = std::stoi(hex, nullptr, 16);
    if (c < 0x20 || c == 0x7f) return false;  // no control characters, the line break least
    out += static_cast<char>(c);
    i += 2;
  }
  return true;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::optional<VideoAddress> ParseVideoAddress(std::string_view text, AddressFault* fault) {
  auto fail = [fault](AddressFault f) -> std::optional<VideoAddress> {
    if (fault) *fault = f;
    return std::nullopt;
  };
  if (fault) *fault = AddressFault::None;
  if (text.size() > 1024 || !Printable(text)) return fail(AddressFault::Malformed);
  VideoAddress a;
  a.text = std::string(text);
  if (text.substr(0, 7) == "rtsp://") {
    std::string_view rest = text.substr(7);
    const auto at = rest.substr(0, rest.find('/')).rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = rest.substr(0, at);
      const auto colon = userinfo.find(':');
      if (!Unescaped(userinfo.substr(0, colon), a.user) ||
          !Unescaped(colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1), a.password) || a.user.empty())
        return fail(AddressFault::Malformed);
      rest = rest.substr(at + 1);
      a.text = "rtsp://" + std::string(rest);
    }
    const auto slash = rest.find('/');
    if (!HostPort(rest.substr(0, slash), a.host, a.port, false)) return fail(AddressFault::Malformed);
    a.kind = VideoAddress::Kind::Rtsp;
    return a;
  }
  if (text.substr(0, 6) == "udp://") {
    std::string_view rest = text.substr(6);
    const auto question = rest.find('?');
    if (!HostPort(rest.substr(0, question), a.host, a.port, true)) return fail(AddressFault::Malformed);
    a.kind = VideoAddress::Kind::Udp;
    if (question == std::string_view::npos) return a;  // H.264 unless said
    const std::string_view query = rest.substr(question + 1);
    if (query.substr(0, 6) != "codec=") return fail(AddressFault::Malformed);
    const std::string_view codec = query.substr(6);
    if (codec == "h264") a.codec = Codec::H264;
    else if (codec == "h265") a.codec = Codec::H265;
    else return fail(AddressFault::UnknownCodec);
    return a;
  }
  return fail(AddressFault::Malformed);
}

std::string WithoutPassword(std::string_view text) {
  const auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::string(text);
  const std::size_t from = scheme + 3;
  const std::string_view authority = text.substr(from, text.find('/', from) == std::string_view::npos ? std::string_view::npos
                                                                                                      : text.find('/', from) - from);
  const auto at = authority.rfind('@');
  const auto colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, from + colon + 1)) + "***" + std::string(text.substr(from + at));
}

std::string SourcePipeline(const VideoAddress& address, int jitterMs, bool tcp) {
  const std::string latency = std::to_string(jitterMs);
  if (address.kind == VideoAddress::Kind::Rtsp)
    return "rtspsrc name=source location=" + Quoted(address.text) + " latency=" + latency +
           " drop-on-latency=true do-retransmission=false" + (tcp ? " protocols=tcp" : " protocols=udp+tcp") +
           " tcp-timeout=2000000 timeout=2000000";
  const bool h265 = address.codec == Codec::H265;
  const std::string name = h265 ? "H265" : "H264";
  return "udpsrc name=source address=" + Quoted(address.host) + " port=" + std::to_string(address.port) +
         " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=" + name + "\"" +
         " ! rtpjitterbuffer latency=" + latency + " drop-on-latency=true ! " + (h265 ? "rtph265depay ! h265parse" : "rtph264depay ! h264parse");
}

}  // namespace video
