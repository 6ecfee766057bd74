#include "Video.h"

#include "SteadyClock.h"
#include "Target.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// The panorama: 360° by 90°, ten pixels a degree, drawn once.
constexpr int kPanoWidth = 3600;
constexpr int kPanoHeight = 900;
constexpr double kPixelsPerDegree = 10.0;
constexpr double kWidestView = 60.0;  // degrees across at zoom 1
// The zoom lens eases to where it is sent (the mount's own motion is the mount's).
constexpr double kLagS = 0.08;

using zelk::NowUs;

// Sky, hills, a grid of posts with their bearings as bars, and fine noise: every part of
// it looks different from its neighbours, so a shift of the view shows.
std::vector<std::uint32_t> DrawPanorama() {
  std::vector<std::uint32_t> p(std::size_t(kPanoWidth) * kPanoHeight);
  std::mt19937 noise(7);
  std::vector<double> ridge(kPanoWidth);
  for (int x = 0; x < kPanoWidth; ++x) {
    const double a = x * 2 * M_PI / kPanoWidth;
    ridge[x] = 520 + 60 * std::sin(a * 3) + 35 * std::sin(a * 11 + 1) + 12 * std::sin(a * 37 + 2);
  }
  for (int y = 0; y < kPanoHeight; ++y) {
    for (int x = 0; x < kPanoWidth; ++x) {
      int r, g, b;
      if (y < ridge[x]) {  // sky, lighter to the horizon
        r = 90 + y / 8;
        g = 140 + y / 10;
        b = 220 - y / 20;
      } else {  // ground in fields
        const bool field = ((x / 120) + (y / 60)) % 2;
        r = field ? 70 : 110;
        g = field ? 120 : 150;
        b = field ? 50 : 70;
      }
      const int n = static_cast<int>(noise() % 24) - 12;
      r += n;
      g += n;
      b += n;
      // A post every 10°, with its bearing as a pattern of bars.
      const int bearing = x / 100;
      if (x % 100 < 6 && y > 300 && y < ridge[x] + 80) r = g = b = 30;
      if (x % 100 >= 10 && x % 100 < 10 + 5 * 8 && y > 320 && y < 350) {
        const int bit = (x % 100 - 10) / 8;
        const bool on = (bearing >> bit) & 1;
        r = on ? 250 : 20;
        g = on ? 230 : 20;
        b = on ? 40 : 20;
      }
      auto clamp = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
      p[std::size_t(y) * kPanoWidth + x] = clamp(b) | clamp(g) << 8 | clamp(r) << 16;  // BGRx
    }
  }
  return p;
}

// The target's own look, at (u, v) across its box (0…1 each): a hull, a cabin with
// windows, a band and a mark, so that a part of it looks like no other part.
std::uint32_t TargetPixel(double u, double v) {
  int r = 190, g = 55, b = 40;
  if (v < 0.35) {
    r = g = 60;
    b = 75;
    if (v > 0.1 && v < 0.25 && int(u * 9) % 2 == 0) r = g = b = 235;
  } else if (v > 0.45 && v < 0.55) {
    r = g = b = 240;
  } else if (v > 0.85) {
    r = g = b = 15;
  }
  if ((u - 0.75) * (u - 0.75) + (v - 0.7) * (v - 0.7) < 0.01) {
    r = 250;
    g = 220;
    b = 30;
  }
  return std::uint32_t(b) | std::uint32_t(g) << 8 | std::uint32_t(r) << 16;
}

}  // namespace

struct VideoServer::Impl {
  VideoOptions options;
  std::vector<std::uint32_t> panorama = DrawPanorama();
  std::mutex mutex;
  double pan = 0, tilt = 0, zoom = 1;  // where the camera is: the mount's answer so far
  struct Sent {
    std::chrono::steady_clock::time_point at;
    double pan, tilt, zoom;
  };
  std::deque<Sent> sent;  // what the gimbal was told, for the dead time
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();

  // The camera brought up to now: where the mount is, the zoom eased to what was sent.
  void Follow() {
    const auto now = std::chrono::steady_clock::now();
    while (sent.size() > 1) sent.pop_front();
    if (sent.empty()) return;
    const Sent& target = sent.front();
    const double dt = std::chrono::duration<double>(now - moved).count();
    moved = now;
    pan = target.pan;
    tilt = target.tilt;
    zoom += (target.zoom - zoom) * (1 - std::exp(-dt / kLagS));
  }
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GstRTSPServer* server = nullptr;
  std::thread thread;
  std::chrono::steady_clock::time_point next;
  std::vector<int> columns;  // the panorama's column for each of the picture's
  std::vector<double> bearings;  // and its bearing
  const Target* target = nullptr;

  // The target and its post over the panorama, where the view shows them.
  void DrawTarget(std::uint32_t* out, int w, int h, double t, double focal) {
    if (!target || !target->Present()) return;
    const Target::Place at = target->At(std::chrono::steady_clock::now());
    double postFrom = 0, postTo = 0;
    const bool post = target->Post(postFrom, postTo);
    for (int y = 0; y < h; ++y) {
      const double tilt = t + std::atan((y + 0.5 - h / 2.0) / focal) * 180 / M_PI;
      const double v = (tilt - at.tilt) / Target::kHeight + 0.5;
      const bool postRow = post && tilt > at.tilt - 8 && tilt < at.tilt + 14;
      if ((v < 0 || v >= 1 || at.hidden) && !postRow) continue;
      std::uint32_t* line = out + std::size_t(y) * w;
      for (int x = 0; x < w; ++x) {
        const double bearing = bearings[std::size_t(x)];
        if (postRow) {
          const double off = std::remainder(bearing - postFrom, 360.0);
          if (off >= 0 && off < postTo - postFrom) {
            line[x] = 0x3a2c20;
            continue;
          }
        }
        if (v < 0 || v >= 1 || at.hidden) continue;
        const double u = std::remainder(bearing - at.pan, 360.0) / Target::kWidth + 0.5;
        if (u >= 0 && u < 1) line[x] = TargetPixel(u, v);
      }
    }
  }

  // One frame of the view as it is now, stamped with the time it was drawn.
  GstBuffer* Frame() {
    double p, t, z;
    {
      std::lock_guard<std::mutex> lk(mutex);
      Follow();
      p = pan;
      t = tilt;
      z = zoom;
    }
    const int w = options.width, h = options.height;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, std::size_t(w) * h * 4, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto* out = reinterpret_cast<std::uint32_t*>(map.data);
    // A pinhole camera: a pixel's bearing is the atan of its offset over the focal length.
    const double across = kWidestView / std::max(1.0, z);
    const double focal = (w / 2.0) / std::tan(across / 2 * M_PI / 180);
    columns.resize(std::size_t(w));
    bearings.resize(std::size_t(w));
    for (int x = 0; x < w; ++x) {
      const double bearing = p + std::atan((x + 0.5 - w / 2.0) / focal) * 180 / M_PI;
      bearings[std::size_t(x)] = bearing;
      int px = static_cast<int>(std::floor(bearing * kPixelsPerDegree)) % kPanoWidth;
      columns[std::size_t(x)] = px < 0 ? px + kPanoWidth : px;
    }
    for (int y = 0; y < h; ++y) {
      const double elevation = -t - std::atan((y + 0.5 - h / 2.0) / focal) * 180 / M_PI;
      const int py = std::clamp(static_cast<int>((45.0 - elevation) * kPixelsPerDegree), 0, kPanoHeight - 1);
      const std::uint32_t* row = &panorama[std::size_t(py) * kPanoWidth];
      std::uint32_t* line = out + std::size_t(y) * w;
      for (int x = 0; x < w; ++x) line[x] = row[columns[std::size_t(x)]];
    }
    DrawTarget(out, w, h, t, focal);
    const std::uint64_t stamp = static_cast<std::uint64_t>(NowUs());
    for (int bit = 0; bit < kStampBits && (bit + 1) * kStampBlock <= w; ++bit) {
      const bool on = (stamp >> (kStampBits - 1 - bit)) & 1;
      for (int y = 0; y < kStampBlock && y < h; ++y)
        for (int x = 0; x < kStampBlock; ++x) out[std::size_t(y) * w + bit * kStampBlock + x] = on ? 0xffffff : 0;
    }
    gst_buffer_unmap(buffer, &map);
    return buffer;
  }

  static void NeedData(GstElement* source, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Paced as a camera is: a frame each period, drawn when it is due.
    const auto period = std::chrono::microseconds(1000000 / self->options.fps);
    const auto now = std::chrono::steady_clock::now();
    if (self->next < now - period) self->next = now;
    std::this_thread::sleep_until(self->next);
    self->next += period;
    // The action signal takes a reference of its own, unlike gst_app_src_push_buffer: ours
    // is let go here, or every picture drawn stays in memory.
    GstBuffer* frame = self->Frame();
    GstFlowReturn ret;
    g_signal_emit_by_name(source, "push-buffer", frame, &ret);
    gst_buffer_unref(frame);
  }

  static void Configure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* source = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "scene");
    if (source) {
      g_signal_connect(source, "need-data", G_CALLBACK(NeedData), data);
      gst_object_unref(source);
    }
    gst_object_unref(bin);
  }
};

VideoServer::VideoServer() : m_impl(std::make_unique<Impl>()) {}

VideoServer::~VideoServer() {
  if (m_impl->loop) {
    g_main_loop_quit(m_impl->loop);
    if (m_impl->thread.joinable()) m_impl->thread.join();
    g_main_loop_unref(m_impl->loop);
  }
  if (m_impl->server) g_object_unref(m_impl->server);
  if (m_impl->context) g_main_context_unref(m_impl->context);
}

bool VideoServer::Start(const VideoOptions& o) {
  gst_init(nullptr, nullptr);
  m_impl->options = o;
  const bool h265 = o.codec == "h265";
  const std::string caps = "video/x-raw,format=BGRx,width=" + std::to_string(o.width) + ",height=" + std::to_string(o.height) +
                           ",framerate=" + std::to_string(o.fps) + "/1";
  const std::string encoder = h265 ? "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(o.fps) +
                                         " bitrate=" + std::to_string(o.bitrateKbit) + " ! video/x-h265,profile=main ! rtph265pay name=pay0 pt=96 config-interval=1"
                                   : "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(o.fps) +
                                         " bitrate=" + std::to_string(o.bitrateKbit) + " ! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1";
  const std::string video = o.codec == "mjpeg" ? "jpegenc quality=85 ! rtpjpegpay name=pay0 pt=26" : encoder;
  // A camera with a microphone: a second stream the panel is to pass over.
  const std::string audio = o.audio ? " audiotestsrc is-live=true wave=ticks ! audioconvert ! audioresample ! alawenc ! rtppcmapay name=pay1 pt=8" : "";
  const std::string launch = "( appsrc name=scene is-live=true format=time do-timestamp=true caps=\"" + caps +
                             "\" ! videoconvert ! video/x-raw,format=I420 ! " + video + audio + " )";
  m_impl->context = g_main_context_new();
  m_impl->server = gst_rtsp_server_new();
  const std::string service = std::to_string(o.port);
  g_object_set(m_impl->server, "address", "127.0.0.1", "service", service.c_str(), nullptr);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m_impl->server);
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  if (o.udpOnly) gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_UDP);
  g_signal_connect(factory, "media-configure", G_CALLBACK(Impl::Configure), m_impl.get());
  gst_rtsp_mount_points_add_factory(mounts, "/gimbal", factory);
  g_object_unref(mounts);
  if (!o.auth.empty() || !o.tlsCert.empty()) {
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    if (!o.tlsCert.empty()) {
      GError* error = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_files(o.tlsCert.c_str(), o.tlsKey.c_str(), &error);
      if (!cert) {
        std::fprintf(stderr, "gimbal-sim: %s\n", error ? error->message : "the certificate");
        return false;
      }
      gst_rtsp_auth_set_tls_certificate(auth, cert);
      g_object_unref(cert);
    }
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "operator", nullptr);
    if (o.auth.empty()) {
      // Anyone may watch: a default token with the role the factory allows.
      GstRTSPToken* anyone = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "operator", nullptr);
      gst_rtsp_auth_set_default_token(auth, anyone);
      gst_rtsp_token_unref(anyone);
    } else if (o.auth == "digest") {
      gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
      gst_rtsp_auth_add_digest(auth, o.user.c_str(), o.password.c_str(), token);
    } else {
      gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
      gchar* basic = gst_rtsp_auth_make_basic(o.user.c_str(), o.password.c_str());
      gst_rtsp_auth_add_basic(auth, basic, token);
      g_free(basic);
    }
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(m_impl->server, auth);
    g_object_unref(auth);
    gst_rtsp_media_factory_add_role(factory, "operator", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                    GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
  }
  if (gst_rtsp_server_attach(m_impl->server, m_impl->context) == 0) {
    // Another RTSP server has the usual port: any free one, said on standard output.
    g_object_set(m_impl->server, "service", "0", nullptr);
    if (o.portChosen || gst_rtsp_server_attach(m_impl->server, m_impl->context) == 0) {
      std::fprintf(stderr, "gimbal-sim: cannot serve video on 127.0.0.1:%d\n", o.port);
      return false;
    }
  }
  m_impl->options.port = gst_rtsp_server_get_bound_port(m_impl->server);
  m_impl->loop = g_main_loop_new(m_impl->context, FALSE);
  m_impl->thread = std::thread([this] {
    g_main_context_push_thread_default(m_impl->context);
    g_main_loop_run(m_impl->loop);
    g_main_context_pop_thread_default(m_impl->context);
  });
  return true;
}

void VideoServer::SetView(double pan, double tilt, double zoom) {
  std::lock_guard<std::mutex> lk(m_impl->mutex);
  auto& sent = m_impl->sent;
  const auto now = std::chrono::steady_clock::now();
  if (!sent.empty() && sent.back().pan == pan && sent.back().tilt == std::clamp(tilt, -40.0, 40.0) && sent.back().zoom == zoom) return;
  sent.push_back({now, pan, std::clamp(tilt, -40.0, 40.0), zoom});
  while (sent.size() > 256) sent.pop_front();  // bounded, whatever the rate of updates
}

void VideoServer::SetTarget(const Target* target) { m_impl->target = target; }

std::string VideoServer::Url() const {
  return (m_impl->options.tlsCert.empty() ? "rtsp://127.0.0.1:" : "rtsps://localhost:") + std::to_string(m_impl->options.port) + "/gimbal";
}
