// A camera's stream: its source, the chain that decodes it, an SDP's stream, and the
// helper's run on it.
#include "Helper.h"

#include "Hex.h"
#include "Landing.h"
#include "Recorder.h"
#include "ReviewRows.h"
#include "Sandbox.h"
#include "VideoAddress.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <memory>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {

// The video decoder of the highest rank for `caps`: a hardware one where GStreamer
// has one, otherwise libav's.
std::string BestDecoder(const char* caps) {
  GList* all = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO | GST_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE, GST_RANK_MARGINAL);
  GstCaps* wanted = gst_caps_from_string(caps);
  GList* fitting = gst_element_factory_list_filter(all, wanted, GST_PAD_SINK, FALSE);
  fitting = g_list_sort(fitting, gst_plugin_feature_rank_compare_func);
  std::string name = fitting ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(fitting->data)) : "";
  gst_plugin_feature_list_free(fitting);
  gst_plugin_feature_list_free(all);
  gst_caps_unref(wanted);
  return name;
}

// What the muxer takes of each codec, parsed.
const char* RecordCaps(video::Codec codec) {
  return codec == video::Codec::H265   ? "video/x-h265,stream-format=hvc1,alignment=au"
         : codec == video::Codec::Mjpeg ? "image/jpeg"
                                        : "video/x-h264,stream-format=avc,alignment=au";
}

// Depayloader to appsink, for a stream of `codec`; empty when there is no decoder. With a
// recorder, the parsed stream is also handed to it (a tee named "split").
std::string DecodeChain(video::Codec codec, bool withDepayloader) {
  const char* caps = codec == video::Codec::H265 ? "video/x-h265" : codec == video::Codec::Mjpeg ? "image/jpeg" : "video/x-h264";
  const std::string decoder = BestDecoder(caps);
  if (decoder.empty()) return {};
  const char* depay = codec == video::Codec::H265   ? "rtph265depay ! h265parse ! "
                      : codec == video::Codec::Mjpeg ? "rtpjpegdepay ! jpegparse ! "
                                                     : "rtph264depay ! h264parse ! ";
  // Each JPEG stands alone: when decoding falls behind, only the newest waits for the
  // decoder (H.264 and H.265 pictures need the ones before them, and are not dropped so).
  const std::string newestOnly =
      codec == video::Codec::Mjpeg ? "queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! " : "";
  // Scaled in the decoder's own format, then converted at the size shown.
  return (withDepayloader ? std::string(depay) : std::string()) + (g_recorder ? "tee name=split ! " : "") + newestOnly + decoder +
         " ! videoscale name=scale ! videoconvert ! capsfilter name=fit caps=" + video::FitCaps(0, 0, 0, 0) +
         (g_review ? " ! appsink name=sink sync=true max-buffers=2" : " ! appsink name=sink sync=false max-buffers=1 drop=true") +
         (g_recorder ? video::RecordBranch(RecordCaps(codec)) : "");
}

// RTSP says its codec when its stream comes: the chain is made then.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  if (g_probe) return ProbeAnswered();  // a stream's pad: the camera let us in
  auto* pipeline = static_cast<GstElement*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);  // an SDP's pads say theirs when asked
  if (!caps || gst_caps_is_empty(caps)) {
    if (caps) gst_caps_unref(caps);
    return;
  }
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const char* media = gst_structure_get_string(s, "media");
  const char* encoding = gst_structure_get_string(s, "encoding-name");
  const std::string enc = encoding ? encoding : "";
  const bool video = media && std::strcmp(media, "video") == 0;
  gst_caps_unref(caps);
  if (!video) {
    // Sound, or a stream of data: taken and dropped, so that it holds nothing up.
    GstElement* drop = gst_element_factory_make("fakesink", nullptr);
    g_object_set(drop, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), drop);
    GstPad* dropPad = gst_element_get_static_pad(drop, "sink");
    gst_pad_link(pad, dropPad);
    gst_object_unref(dropPad);
    gst_element_sync_state_with_parent(drop);
    return;
  }
  if (enc != "H264" && enc != "H265" && enc != "JPEG") {
    SayFault(video::Fault::Codec, enc);
    return;
  }
  GstElement* existing = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (existing) {  // one picture only
    gst_object_unref(existing);
    return;
  }
  const std::string chain = DecodeChain(enc == "H265" ? video::Codec::H265 : enc == "JPEG" ? video::Codec::Mjpeg : video::Codec::H264, true);
  if (chain.empty()) {
    SayFault(video::Fault::NoDecoder, enc);
    return;
  }
  LinkDecoding(pipeline, pad, chain, true);
}

// The SDP file, as text: bounded, since it is outside input too.
bool ReadSdp(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 64 * 1024) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0 && !text.empty() && text.size() <= 64 * 1024;
}

// An SDP's video stream as a UDP source: its port and address, and the RTP caps it
// gives, parameter sets included (a sender that copies a stream puts them only there).
struct SdpStream {
  std::string address;
  int port = 0;
  video::Codec codec = video::Codec::H264;
  GstCaps* caps = nullptr;
};

bool ReadSdpStream(const std::string& text, SdpStream& out, std::string& unknown) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  bool found = false;
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()), message) == GST_SDP_OK) {
    for (guint i = 0; i < gst_sdp_message_medias_len(message) && !found; ++i) {
      const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
      const char* kind = gst_sdp_media_get_media(media);
      const char* format = gst_sdp_media_get_format(media, 0);
      if (!kind || std::strcmp(kind, "video") != 0 || !format) continue;
      GstCaps* caps = gst_sdp_media_get_caps_from_media(media, std::atoi(format));
      if (!caps) continue;
      gst_sdp_media_attributes_to_caps(media, caps);
      GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_set_name(s, "application/x-rtp");
      const char* encoding = gst_structure_get_string(s, "encoding-name");
      const std::string enc = encoding ? encoding : "";
      const GstSDPConnection* connection =
          gst_sdp_media_connections_len(media) ? gst_sdp_media_get_connection(media, 0) : gst_sdp_message_get_connection(message);
      if (enc != "H264" && enc != "H265" && enc != "JPEG") {
        unknown = enc.empty() ? "?" : enc;
        gst_caps_unref(caps);
        continue;
      }
      out.codec = enc == "H265" ? video::Codec::H265 : enc == "JPEG" ? video::Codec::Mjpeg : video::Codec::H264;
      out.port = static_cast<int>(gst_sdp_media_get_port(media));
      out.address = connection && connection->address ? connection->address : "0.0.0.0";
      out.caps = caps;
      found = out.port > 0 && out.port <= 65535;
    }
  }
  gst_sdp_message_free(message);
  return found;
}

// The helper's run on a camera's stream, until it ends or the panel lets go.
int RunLive(const LiveArgs& a, int argc, char** argv) {
  const bool tcp = a.tcp, auth = a.auth;
  const std::string &sandbox = a.sandbox, &ca = a.ca;
  const int jitter = a.jitter;
  const long segmentS = a.segmentS;
  const unsigned long long segmentBytes = a.segmentBytes;
  video::AddressFault fault;
  const auto address = video::ParseVideoAddress(a.address, &fault);
  if (!address) {
    if (fault == video::AddressFault::UnknownCodec) SayFault(video::Fault::Codec);
    else Say(video::words::Error("malformed address"));
    return 2;
  }
  g_address = &*address;
  g_tcpOnly = tcp;
  // Its files are the panel's, handed over open: the walls let it write in no folder.
  std::unique_ptr<video::Recorder> recorder;
  if (a.record && !g_probe && ::fcntl(kSpareFiles, F_GETFD) >= 0) {
    ::fcntl(kSpareFiles, F_SETFD, FD_CLOEXEC);
    recorder = std::make_unique<video::Recorder>(kSpareFiles, GstClockTime(segmentS) * GST_SECOND, segmentBytes, Say);
    g_recorder = recorder.get();
  }
  std::string user, password;
  if (auth && !ReadCredentials(user, password)) {
    Say(video::words::Error("no credentials from the panel"));
    return 2;
  }
  const bool asks = address->kind == video::VideoAddress::Kind::Rtsp || address->kind == video::VideoAddress::Kind::Http;
  if (g_probe && !asks) {  // no login is ever asked for
    Say(std::string(video::words::kProbeOk));
    return 0;
  }
  if (!g_probe && !MapShare()) return 2;
  gst_init(&argc, &argv);
  std::string description = video::SourcePipeline(*address, jitter, tcp);
  const bool linkedByParser = address->kind != video::VideoAddress::Kind::Rtsp;
  if (linkedByParser && g_probe) {
    description += " ! fakesink name=probe sync=false async=false signal-handoffs=true";
  } else if (linkedByParser) {
    const video::Codec codec = address->kind == video::VideoAddress::Kind::Http ? video::Codec::Mjpeg : address->codec;
    const std::string chain = DecodeChain(codec, false);
    if (chain.empty()) {
      SayFault(video::Fault::NoDecoder, codec == video::Codec::H265 ? "H265" : codec == video::Codec::Mjpeg ? "JPEG" : "H264");
      return 3;
    }
    description += " ! " + chain;
  }
  SdpStream sdp;
  if (address->kind == video::VideoAddress::Kind::Sdp) {
    std::string text, unknown;
    if (!ReadSdp(address->path, text)) {
      SayFault(video::Fault::NotFound);
      return 3;
    }
    if (!ReadSdpStream(text, sdp, unknown)) {
      SayFault(video::Fault::Codec, unknown);
      return 3;
    }
    const std::string chain = DecodeChain(sdp.codec, true);
    if (chain.empty()) {
      SayFault(video::Fault::NoDecoder);
      return 3;
    }
    for (const char c : sdp.address)  // it goes into a description
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != ':') {
        SayFault(video::Fault::Codec);
        return 3;
      }
    description = "udpsrc name=source address=" + sdp.address + " port=" + std::to_string(sdp.port) + " ! rtpjitterbuffer latency=" +
                  std::to_string(jitter) + " drop-on-latency=true ! " + chain;
  }
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline || error) {
    Say(video::words::Error(error ? error->message : "the pipeline"));
    return 3;
  }
  if (!GST_IS_PIPELINE(pipeline)) {  // a lone source is not wrapped by the parser
    GstElement* wrapped = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(wrapped), pipeline);
    pipeline = wrapped;
  }
  g_pipeline = pipeline;
  WatchScaler(pipeline);
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  if (source && !linkedByParser) g_signal_connect(source, "pad-added", G_CALLBACK(OnPadAdded), pipeline);
  if (source && sdp.caps) g_object_set(source, "caps", sdp.caps, nullptr);
  if (sdp.caps) gst_caps_unref(sdp.caps);
  // Basic or digest, as the camera asks.
  if (source && auth && (address->kind == video::VideoAddress::Kind::Rtsp || address->kind == video::VideoAddress::Kind::Http))
    g_object_set(source, "user-id", user.c_str(), "user-pw", password.c_str(), nullptr);
  if (source && address->tls) g_signal_connect(source, "accept-certificate", G_CALLBACK(OnBadCertificate), nullptr);
  if (source && address->tls && !ca.empty()) {
    // Checked against the operator's authority, and the host's name, as the links are.
    GError* caError = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(ca.c_str(), &caError);
    if (!database) {
      Say(video::words::Error(caError ? caError->message : "the authority"));
      if (caError) g_error_free(caError);
      return 3;
    }
    g_object_set(source, "tls-database", database, nullptr);
    g_object_unref(database);
  }
  explicit_bzero(password.data(), password.size());
  if (source) gst_object_unref(source);
  if (GstElement* probe = gst_bin_get_by_name(GST_BIN(pipeline), "probe")) {
    // The first bytes of the stream: the camera let us in.
    g_signal_connect(probe, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer) { ProbeAnswered(); }), nullptr);
    gst_object_unref(probe);
  }
  Attach(pipeline);
  MakeLoop(pipeline);
  if (g_recorder) g_recorder->Listen();
  if (!EnterWalls(sandbox, [&](video::SandboxPlan& plan) {
        if (address->kind == video::VideoAddress::Kind::Rtsp || address->kind == video::VideoAddress::Kind::Http) plan.tcpPort = address->port;
        if (!ca.empty()) plan.readable.push_back(ca);
      }))
    return 3;
  Say(video::words::State("connecting"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_main_loop_run(g_loop);
  gst_element_set_state(pipeline, GST_STATE_NULL);  // no streaming thread hands the recorder more
  if (g_recorder) FinishRecording(*g_recorder);
  g_recorder = nullptr;
  recorder.reset();  // what is still not finished stays as far as it got: it plays without its index
  gst_object_unref(pipeline);
  return 0;
}

}  // namespace helper
