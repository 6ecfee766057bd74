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
  // rtsp://, rtsps:// and http://: [USER[:PASSWORD]@]HOST[:PORT]/PATH
  struct Scheme {
    std::string_view prefix;
    VideoAddress::Kind kind;
    bool tls;
  };
  for (const Scheme& scheme : {Scheme{"rtsp://", VideoAddress::Kind::Rtsp, false}, Scheme{"rtsps://", VideoAddress::Kind::Rtsp, true},
                               Scheme{"http://", VideoAddress::Kind::Http, false}}) {
    if (text.substr(0, scheme.prefix.size()) != scheme.prefix) continue;
    std::string_view rest = text.substr(scheme.prefix.size());
    const auto at = rest.substr(0, rest.find('/')).rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = rest.substr(0, at);
      const auto colon = userinfo.find(':');
      if (!Unescaped(userinfo.substr(0, colon), a.user) ||
          !Unescaped(colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1), a.password) || a.user.empty())
        return fail(AddressFault::Malformed);
      rest = rest.substr(at + 1);
      a.text = std::string(scheme.prefix) + std::string(rest);
    }
    const auto slash = rest.find('/');
    if (!HostPort(rest.substr(0, slash), a.host, a.port, false)) return fail(AddressFault::Malformed);
    if (scheme.kind == VideoAddress::Kind::Http && (slash == std::string_view::npos || rest.size() == slash + 1))
      return fail(AddressFault::Malformed);  // a camera's stream has a path
    a.kind = scheme.kind;
    a.tls = scheme.tls;
    if (!a.port) a.port = scheme.kind == VideoAddress::Kind::Http ? 80 : scheme.tls ? 322 : 554;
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
    else if (codec == "mjpeg") a.codec = Codec::Mjpeg;
    else return fail(AddressFault::UnknownCodec);
    return a;
  }
  if (text.substr(0, 7) == "sdp:///") {  // sdp:///ABSOLUTE/PATH: the helper reads it
    a.kind = VideoAddress::Kind::Sdp;
    a.path = std::string(text.substr(6));
    if (a.path.find("/../") != std::string::npos || a.path.size() < 2 || a.path.back() == '/') return fail(AddressFault::Malformed);
    return a;
  }
  return fail(AddressFault::Malformed);
}

std::pair<std::size_t, std::size_t> PasswordSpan(std::string_view text) {
  const auto none = std::make_pair(std::string_view::npos, std::size_t(0));
  const auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return none;
  const std::size_t from = scheme + 3;
  const std::string_view authority = text.substr(from, text.find('/', from) == std::string_view::npos ? std::string_view::npos
                                                                                                      : text.find('/', from) - from);
  auto at = authority.rfind('@');
  const auto colon = authority.find(':');
  // A password with a '/' not escaped ends the host's part early ("op:pa/ss@cam/x"):
  // then the address's last '@' ends it. A path with an '@' is hidden too; it is only shown.
  if (at == std::string_view::npos && colon != std::string_view::npos) at = text.substr(from).rfind('@');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return none;
  return {from + colon + 1, at - colon - 1};
}

std::string WithoutPassword(std::string_view text) {
  const auto [at, size] = PasswordSpan(text);
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at)) + "***" + std::string(text.substr(at + size));
}

std::string SourcePipeline(const VideoAddress& address, int jitterMs, bool tcp) {
  const std::string latency = std::to_string(jitterMs);
  switch (address.kind) {
    case VideoAddress::Kind::Rtsp:
      return "rtspsrc name=source location=" + Quoted(address.text) + " latency=" + latency +
             " drop-on-latency=true do-retransmission=false" + (tcp ? " protocols=tcp" : " protocols=udp+tcp") +
             " tcp-timeout=2000000 timeout=2000000";
    case VideoAddress::Kind::Http:
      // Multipart JPEG, as cheap cameras serve it: one part a picture.
      return "souphttpsrc name=source location=" + Quoted(address.text) +
             " is-live=true do-timestamp=true timeout=5 retries=0 ! multipartdemux single-stream=true ! image/jpeg ! jpegparse";
    case VideoAddress::Kind::Sdp:
      return {};  // the helper makes it of what the file says
    case VideoAddress::Kind::Udp:
      break;
  }
  const char* name = address.codec == Codec::H265 ? "H265" : address.codec == Codec::Mjpeg ? "JPEG" : "H264";
  const char* depay = address.codec == Codec::H265   ? "rtph265depay ! h265parse"
                      : address.codec == Codec::Mjpeg ? "rtpjpegdepay ! jpegparse"
                                                      : "rtph264depay ! h264parse";
  return "udpsrc name=source address=" + Quoted(address.host) + " port=" + std::to_string(address.port) +
         " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=" + name + "\"" + " ! rtpjitterbuffer latency=" + latency +
         " drop-on-latency=true ! " + depay;
}

}  // namespace video
