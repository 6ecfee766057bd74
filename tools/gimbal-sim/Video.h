// The simulated gimbal's camera: a wide panorama seen through a virtual camera that
// follows the gimbal's pan, tilt and zoom, served over RTSP on the loopback. Each frame
// carries the time it was drawn (steady clock, µs) as a row of black and white blocks
// at its top left, so that the time to the panel's paint can be measured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct VideoOptions {
  int port = 8554;  // rtsp://127.0.0.1:PORT/gimbal
  bool portChosen = false;  // otherwise a free port when 8554 is taken
  // "basic" or "digest": the camera asks for `user` and `password`, as most IP cameras do.
  std::string auth, user, password;
  bool udpOnly = false;
  std::string tlsCert, tlsKey;  // rtsps:// with this certificate and key  // RTP over UDP only, as some cameras serve it
  int width = 640, height = 360, fps = 25;
  int bitrateKbit = 3000;  // H.264 and H.265
  std::string codec = "h264";  // or h265, mjpeg
  bool audio = false;  // a sound track beside the picture
};

class VideoServer {
 public:
  VideoServer();
  ~VideoServer();
  // False with the reason on stderr.
  bool Start(const VideoOptions& options);
  // Where the camera looks: degrees, and the zoom factor (1 = the widest view).
  void SetView(double pan, double tilt, double zoom);
  std::string Url() const;
  // A moving thing in the picture (it outlives the server); none by default.
  void SetTarget(const class Target* target);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

// The time stamp's blocks: kStampBits of 16×16 pixels along the top left, most
// significant first, white for 1.
inline constexpr int kStampBits = 40;
inline constexpr int kStampBlock = 16;
