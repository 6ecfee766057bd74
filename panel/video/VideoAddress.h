// Where a picture comes from: rtsp://HOST[:PORT]/PATH (H.264 or H.265, as the server
// says) or udp://HOST:PORT?codec=h264|h265 (RTP as it arrives). Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace video {

enum class Codec { H264, H265 };

struct VideoAddress {
  enum class Kind { Rtsp, Udp };
  Kind kind = Kind::Rtsp;
  std::string text;  // as given but for a user and password, for RTSP's source and for titles
  // rtsp://USER:PASSWORD@HOST…: taken out of the address (percent-encoding undone), so
  // that the password is never shown, logged or put on a command line.
  std::string user, password;
  std::string host;  // udp: where to listen (an address of this machine, or a group)
  int port = 0;
  Codec codec = Codec::H264;  // udp only: RTSP learns it from the server
};

enum class AddressFault { None, Malformed, UnknownCodec };

// The address, or why not.
std::optional<VideoAddress> ParseVideoAddress(std::string_view text, AddressFault* fault = nullptr);

// The address as it may be shown: a password in it replaced by "***".
std::string WithoutPassword(std::string_view text);

// The helper's pipeline for the address: source ! depayloader ! parser (the decoder
// and what follows are added by the helper, which knows which decoders there are).
// `jitterMs` 0, 50 or 200; `tcp` forces RTSP over TCP.
std::string SourcePipeline(const VideoAddress& address, int jitterMs, bool tcp);

}  // namespace video
