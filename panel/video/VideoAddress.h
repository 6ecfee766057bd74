// Where a picture comes from: rtsp://HOST[:PORT]/PATH or rtsps:// (RTSP over TLS; H.264,
// H.265 or MJPEG, as the server says), http://HOST[:PORT]/PATH (multipart JPEG),
// udp://HOST:PORT?codec=h264|h265|mjpeg (RTP as it arrives) or sdp:///PATH (RTP as an SDP
// file describes it, for senders whose parameter sets are only there). Plain C++.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace video {

enum class Codec { H264, H265, Mjpeg };

struct VideoAddress {
  enum class Kind { Rtsp, Udp, Http, Sdp };
  Kind kind = Kind::Rtsp;
  std::string text;  // as given but for a user and password, for RTSP's source and for titles
  // rtsp://USER:PASSWORD@HOST…: taken out of the address (percent-encoding undone), so
  // that the password is never shown, logged or put on a command line.
  std::string user, password;
  std::string host;  // udp: where to listen (an address of this machine, or a group)
  int port = 0;  // rtsp 554, rtsps 322, http 80 unless given
  bool tls = false;  // rtsps
  std::string path;  // sdp: the file
  Codec codec = Codec::H264;  // udp only: RTSP and SDP say it, HTTP is MJPEG
};

enum class AddressFault { None, Malformed, UnknownCodec };

// The address, or why not.
std::optional<VideoAddress> ParseVideoAddress(std::string_view text, AddressFault* fault = nullptr);

// The address as it may be shown: a password in it replaced by "***".
std::string WithoutPassword(std::string_view text);
// Where its password stands in an address, and how long it is; npos: none.
std::pair<std::size_t, std::size_t> PasswordSpan(std::string_view text);

// The helper's pipeline for the address: source ! depayloader ! parser (the decoder
// and what follows are added by the helper, which knows which decoders there are).
// `jitterMs` 0, 50 or 200; `tcp` forces RTSP over TCP.
std::string SourcePipeline(const VideoAddress& address, int jitterMs, bool tcp);

}  // namespace video
