// zelk-video: the panel's video helper. It receives a stream, decodes it, and hands the
// pictures to the panel through the shared memory on descriptor 3; what happens is said
// on standard output, a line each. Data from outside is parsed and decoded here and
// never in the panel: a decoder that crashes or hangs costs the picture, not the line.
// The panel says on standard input the size it shows the picture at ("fit W H"); the
// picture is scaled to it before it is converted, so that a large stream costs the
// conversion and the hand-over of the small picture only.
// With --auth, the first line on standard input is "auth USER PASSWORD", both in hex: a
// password never stands on the command line or in the environment, which /proc shows.
// Before the stream is touched it gives up what decoding does not need (Sandbox.h).
// With --record-dir, "record start" and "record stop" record the stream as it comes
// (Recorder.h) into that folder, the one place it may write.
// With --review it plays a recording from its file instead (paused, stepped and sought
// at the panel's word), and hands the panel the file's rows of the line; with --clip it
// copies a span of one into a new file, and ends.
//   zelk-video ADDRESS|--review FILE|--clip FILE FROM_US TO_US OUT.mkv [--tcp] [--jitter 0|50|200] [--fit WxH] [--auth] [--ca FILE] [--sandbox off|auto|required]
//              [--record-dir DIR [--record-make] [--record-segment SECONDS] [--record-segment-bytes N]]
// "end" on standard input, or its end, ends it: a segment being written is finished first.
// With --probe it decodes nothing: it asks the camera for its stream, says "probe ok"
// once the camera gives it (or the fault it met), and ends. The panel asks a probe
// before it believes a decoding helper that says the camera wants a login.
#include "FrameShare.h"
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

namespace {

using video::FromHex;

void* g_share = nullptr;
int g_nextSlot = 0;
// What this helper has written into each slot: a slot's sequence number is set from it,
// never counted on from what the memory holds (a helper killed mid-write leaves it odd).
std::uint64_t g_written[video::kSlots] = {};
GMainLoop* g_loop = nullptr;
GstElement* g_pipeline = nullptr;
// The stream's size as decoded and the box the panel shows it in (0: none yet). Set
// from the streaming thread and the main loop, under the lock.
std::mutex g_fitLock;  // a std::mutex, which ThreadSanitizer sees, as it does not glib's
int g_sourceW = 0, g_sourceH = 0, g_boxW = 0, g_boxH = 0;
// A snapshot of a stream larger than the slots: the panel asks, the next picture at the
// stream's own size is PNG-encoded into the snapshot memory (descriptor 5; the helper
// opens no file). Set on the main loop, taken on the streaming thread: an atomic, as
// glib's locks are invisible to a sanitizer.
std::atomic<bool> g_snapshotWanted{false};
constexpr int kSnapshotFd = 5;
// The recordings' keeper, when the panel gave a folder.
video::Recorder* g_recorder = nullptr;
// Reviewing a recording: its pictures at their own pace, paused, stepped and sought at
// the panel's word.
bool g_review = false;
bool g_reviewEnded = false;
// A seek asked before the first picture is ready waits for it (a pipeline still
// prerolling drops a seek).
bool g_prerolled = false;
std::int64_t g_seekWaiting = -1;
// Asking the camera only (--probe): no decoder is built, no picture handed over.
bool g_probe = false;

void ProbeAnswered() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  if (::write(STDOUT_FILENO, "probe ok\n", 9) != 9) {}
  g_main_loop_quit(g_loop);
}

// Where a seek lands: the picture shown at its time (Landing.h).
video::Landing* g_landing = nullptr;

void SeekTo(std::uint64_t ns) {
  g_reviewEnded = false;
  const std::uint64_t at = std::min<std::uint64_t>(ns, std::uint64_t(1) << 62);
  if (!g_prerolled) {
    g_seekWaiting = static_cast<std::int64_t>(at);
    return;
  }
  // To the key frame before, decoded from there; the landing picks the picture.
  if (g_landing) g_landing->Seek(at);
  gst_element_seek_simple(g_pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE),
                          static_cast<gint64>(at));
}

std::int64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// One line to the panel; a panel that has gone ends the helper.
void Say(const std::string& line) {
  std::string out = line.substr(0, video::kMaxLine - 1);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  out += '\n';
  if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(0);
}

// The frame pipe (descriptor 4), read by the panel's copier itself; without one, standard
// output. A notice the panel has not taken yet is dropped rather than waited for.
int g_framePipe = -1;
std::atomic<bool> g_framesGone{false};

void SayFrame(int slot, std::uint64_t seq) {
  const std::string line = "frame " + std::to_string(slot) + " " + std::to_string(seq) + "\n";
  if (g_framePipe < 0) return Say(line.substr(0, line.size() - 1));
  if (g_framesGone.load(std::memory_order_relaxed)) return;
  // The panel has let go: the helper ends as on "end", its recording finished first.
  if (::write(g_framePipe, line.data(), line.size()) < 0 && errno == EPIPE && !g_framesGone.exchange(true)) g_main_loop_quit(g_loop);
}

// A fault will not mend by waiting: the panel says why and does not start us again.
void SayFault(video::Fault fault, const std::string& name = {}) {
  std::string clean;
  for (const char c : name.substr(0, 32))
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') clean += c;
  Say(std::string("fault ") + video::FaultName(fault) + (clean.empty() ? "" : " " + clean));
  if (g_loop) g_main_loop_quit(g_loop);
}

// GStreamer says "could not open" for a refused connection and for a host that does not
// answer alike; only the first is certain not to mend by itself. Asked once, briefly.
bool ConnectionRefused(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  bool refused = true;
  for (addrinfo* a = found; a && refused; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      refused = false;
      break;
    }
    int error = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        error = ::poll(&p, 1, 1000) == 1 ? 0 : ETIMEDOUT;
        socklen_t len = sizeof error;
        if (error == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = EIO;
      }
    }
    ::close(fd);
    refused = error == ECONNREFUSED;
  }
  freeaddrinfo(found);
  return refused;
}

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

// The picture's size made to the box; set on the chain's filter, only from the streaming
// thread as a picture or the stream's caps reach the scaler. Set from the main loop, a
// picture already past the scaler met the new caps at the converter, which cannot scale:
// not negotiated, and the stream ended.
std::atomic<bool> g_refitDue{false};

void ApplyFit() {
  g_fitLock.lock();
  const std::string caps = !g_snapshotWanted || g_sourceW < 1
                               ? video::FitCaps(g_sourceW, g_sourceH, g_boxW, g_boxH)
                               : "video/x-raw,format=BGRx,width=(int)" + std::to_string(g_sourceW) + ",height=(int)" + std::to_string(g_sourceH);
  g_fitLock.unlock();
  GstElement* fit = g_pipeline ? gst_bin_get_by_name(GST_BIN(g_pipeline), "fit") : nullptr;
  if (!fit) return;
  GstCaps* c = gst_caps_from_string(caps.c_str());
  if (c) {
    g_object_set(fit, "caps", c, nullptr);
    gst_caps_unref(c);
  }
  gst_object_unref(fit);
}

// From any thread: the next picture into the scaler takes it.
void Refit() { g_refitDue = true; }

GstPadProbeReturn OnScalerPicture(GstPad*, GstPadProbeInfo*, gpointer) {
  if (g_refitDue.exchange(false)) ApplyFit();
  return GST_PAD_PROBE_OK;
}

// The decoder's size, as it reaches the scaler: said to the panel and fitted.
GstPadProbeReturn OnScalerCaps(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  int width = 0, height = 0;
  if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) && width > 0 && height > 0) {
    g_fitLock.lock();
    g_sourceW = width;
    g_sourceH = height;
    g_fitLock.unlock();
    Say("source " + std::to_string(width) + " " + std::to_string(height));
    g_refitDue = false;
    ApplyFit();
  }
  return GST_PAD_PROBE_OK;
}

void WatchScaler(GstElement* bin) {
  GstElement* scale = gst_bin_get_by_name(GST_BIN(bin), "scale");
  if (!scale) return;
  GstPad* pad = gst_element_get_static_pad(scale, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnScalerCaps, nullptr, nullptr);
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), OnScalerPicture, nullptr, nullptr);
  gst_object_unref(pad);
  gst_object_unref(scale);
}

// "fit W H" and "snapshot" lines from the panel; anything else, and the rest of a long line, is dropped.
gboolean OnPanelSays(GIOChannel* channel, GIOCondition condition, gpointer) {
  static std::string line;
  static bool overlong = false;  // dropped whole, not cut to something else
  // The panel let go (or said "end"): the recording is finished before the helper goes.
  const auto end = [] {
    if (g_loop) g_main_loop_quit(g_loop);
    return FALSE;
  };
  char buf[4096];
  gsize got = 0;
  const GIOStatus status = g_io_channel_read_chars(channel, buf, sizeof buf, &got, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR || (got == 0 && (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)))) return end();
  for (gsize i = 0; i < got; ++i) {
    if (buf[i] != '\n') {
      if (line.size() < video::kPanelLineMax) line += buf[i];
      else overlong = true;
      continue;
    }
    int w = 0, h = 0;
    std::int64_t rowUs = 0;
    std::string csv, text;
    if (std::exchange(overlong, false)) {
    } else if (video::ReadLineRow(line, &rowUs, &csv, &text)) {
      if (g_recorder) g_recorder->Line(rowUs, csv, text);
    } else if (g_review && (line == "play" || line == "pause")) {
      if (line == "pause" || !g_reviewEnded)  // at the end, the panel seeks before it plays
        gst_element_set_state(g_pipeline, line == "play" ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    } else if (g_review && line == "step") {
      // One picture on, paused: the step is taken from the picture that waits.
      gst_element_set_state(g_pipeline, GST_STATE_PAUSED);
      const bool shownHeld = g_landing && g_landing->Step();  // a seek's landing holds the next one
      if (!shownHeld && !g_reviewEnded && g_prerolled)
        gst_element_send_event(g_pipeline, gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE));
    } else if (g_review && line.compare(0, 5, "seek ") == 0) {
      std::uint64_t ns = 0;
      const auto r = std::from_chars(line.data() + 5, line.data() + line.size(), ns);
      if (r.ec == std::errc() && r.ptr == line.data() + line.size()) SeekTo(ns);
    } else if (line == "end") {
      return end();
    } else if (line == "record start" && g_recorder) {
      g_recorder->Start();
    } else if (line == "record stop" && g_recorder) {
      g_recorder->Stop();
    } else if (line == "snapshot") {
      g_snapshotWanted = true;
      Refit();
    } else if (video::ReadFit(line, &w, &h)) {
      g_fitLock.lock();
      const bool changed = w != g_boxW || h != g_boxH;
      g_boxW = w;
      g_boxH = h;
      g_fitLock.unlock();
      if (changed) Refit();
    }
    line.clear();
  }
  return TRUE;
}

// However the stream ended, the last segment gets its index, within a bound below the
// panel's (which then kills).
void FinishRecording(video::Recorder& recorder) {
  constexpr gint64 kFinishUs = 1500000;
  recorder.Stop();
  const gint64 until = g_get_monotonic_time() + kFinishUs;
  while (!recorder.Idle() && g_get_monotonic_time() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
}

// PNG-encoded on a thread of its own (the stream goes on meanwhile) into the snapshot
// memory, from its start; the panel writes the file.
gpointer WriteSnapshot(gpointer data) {
  auto* sample = static_cast<GstSample*>(data);
  GstCaps* png = gst_caps_from_string("image/png");
  GError* error = nullptr;
  GstSample* encoded = gst_video_convert_sample(sample, png, 10 * GST_SECOND, &error);
  gst_caps_unref(png);
  std::size_t written = 0;
  GstMapInfo map;
  GstBuffer* bytes = encoded ? gst_sample_get_buffer(encoded) : nullptr;
  if (bytes && gst_buffer_map(bytes, &map, GST_MAP_READ)) {
    if (map.size > 0 && map.size <= video::kSnapshotBytes) {
      while (written < map.size) {
        const ssize_t n = ::pwrite(kSnapshotFd, map.data + written, map.size - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
      }
      if (written != map.size) written = 0;
    }
    gst_buffer_unmap(bytes, &map);
  }
  if (error) g_error_free(error);
  if (encoded) gst_sample_unref(encoded);
  gst_sample_unref(sample);
  Say(written ? "snapshot ok " + std::to_string(written) : std::string("snapshot failed"));
  return nullptr;
}

void TakeSnapshot(GstSample* sample, int width, int height) {
  g_fitLock.lock();
  const bool wholeSize = width == g_sourceW && height == g_sourceH;
  g_fitLock.unlock();
  if (!wholeSize || !g_snapshotWanted.exchange(false)) return;
  g_thread_unref(g_thread_new("snapshot", WriteSnapshot, gst_sample_ref(sample)));
  // The shown size again at once: the panel's box has not changed, so no "fit" of its
  // would, and the view would have no picture until the helper was started again.
  Refit();
}

// Into the next slot; in review with the picture's time in the file.
GstFlowReturn Deliver(GstSample* sample) {
  if (!sample) return GST_FLOW_OK;
  const std::int64_t received = NowUs();
  GstCaps* caps = gst_sample_get_caps(sample);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  int width = 0, height = 0;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) &&
      (width > video::kMaxWidth || height > video::kMaxHeight)) {
    TakeSnapshot(sample, width, height);  // too large for the slots: only ever a snapshot
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) && width > 0 &&
      height > 0 && width <= video::kMaxWidth && height <= video::kMaxHeight && buffer &&
      gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const int stride = width * 4;
    const std::size_t bytes = std::size_t(stride) * height;
    if (map.size >= bytes) {
      const int slot = g_nextSlot;
      g_nextSlot = (g_nextSlot + 1) % video::kSlots;
      auto* header = static_cast<video::ShareHeader*>(g_share);
      video::SlotHeader& h = header->frames[slot];
      const std::uint64_t seq = 2 * g_written[slot] + 1;
      ++g_written[slot];
      // Odd: being written. An exchange, so that none of the writes below comes before it.
      h.seq.exchange(seq, std::memory_order_acq_rel);
      h.width = width;
      h.height = height;
      h.stride = stride;
      h.receivedUs = received;
      h.fileUs = -1;
      const GstSegment* segment = gst_sample_get_segment(sample);
      if (g_review && segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
        const GstClockTime at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (GST_CLOCK_TIME_IS_VALID(at)) h.fileUs = static_cast<std::int64_t>(at / 1000);
      }
      std::memcpy(video::SlotPixels(g_share, slot), map.data, bytes);
      h.seq.store(seq + 1, std::memory_order_release);
      SayFrame(slot, seq + 1);
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn OnSample(GstAppSink* sink, gpointer) {
  if (g_landing) g_landing->Playing();
  return Deliver(gst_app_sink_pull_sample(sink));
}
// Paused, sought or stepped: the picture that waits is the one shown, but after a seek
// that landed on the one before it.
GstFlowReturn OnPreroll(GstAppSink* sink, gpointer) {
  GstSample* sample = gst_app_sink_pull_preroll(sink);
  if (g_landing && sample && g_landing->Preroll(sample)) return GST_FLOW_OK;
  return Deliver(sample);
}

void Attach(GstElement* pipeline) {
  if (g_recorder) g_recorder->Attach(pipeline);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (!sink) return;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnSample;
  if (g_review) callbacks.new_preroll = OnPreroll;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
  if (g_landing) g_landing->Watch(sink);
  gst_object_unref(sink);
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
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(chain.c_str(), TRUE, &error);
  if (!bin) {
    Say(std::string("error ") + (error ? error->message : "the pipeline"));
    if (error) g_error_free(error);
    g_main_loop_quit(g_loop);
    return;
  }
  WatchScaler(bin);
  gst_bin_add(GST_BIN(pipeline), bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  Attach(pipeline);
  gst_element_sync_state_with_parent(bin);
}

const video::VideoAddress* g_address = nullptr;
bool g_tcpOnly = false;
std::atomic<bool> g_certificateRefused{false};  // rtsps: the camera's certificate did not pass (said on a streaming thread)

// Called only for a certificate that failed the checks: it is refused, and remembered so
// that the error that follows is said as what it is.
gboolean OnBadCertificate(GstElement*, GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  g_certificateRefused = true;
  return FALSE;
}

// The faults among GStreamer's errors; None for one that may mend by waiting.
video::Fault FaultOf(const GError* error) {
  // Over TCP only, a camera that serves UDP alone offers "no supported stream".
  if (error && error->domain == GST_STREAM_ERROR && g_tcpOnly) return video::Fault::Transport;
  if (!error || error->domain != GST_RESOURCE_ERROR) return video::Fault::None;
  switch (error->code) {
    case GST_RESOURCE_ERROR_NOT_AUTHORIZED: return video::Fault::Unauthorized;
    case GST_RESOURCE_ERROR_NOT_FOUND: return video::Fault::NotFound;
    case GST_RESOURCE_ERROR_OPEN_READ:
    case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
      if (g_certificateRefused) return video::Fault::Certificate;
      if (g_address && (g_address->kind == video::VideoAddress::Kind::Rtsp || g_address->kind == video::VideoAddress::Kind::Http) &&
          ConnectionRefused(g_address->host, g_address->port))
        return video::Fault::Refused;
      return video::Fault::None;
    default: return video::Fault::None;
  }
}

gboolean OnBus(GstBus*, GstMessage* message, gpointer data) {
  auto* pipeline = static_cast<GstElement*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      const video::Fault fault = FaultOf(error);
      if (fault != video::Fault::None) SayFault(fault);
      else Say(std::string("error ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      g_main_loop_quit(g_loop);
      break;
    }
    case GST_MESSAGE_EOS:
      if (g_review) {  // the last picture stays, paused, until the panel seeks
        g_reviewEnded = true;
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        Say("review end");
        break;
      }
      Say("state ended");
      g_main_loop_quit(g_loop);
      break;
    case GST_MESSAGE_ASYNC_DONE:
      if (g_review) {  // prerolled: a file cut off by a kill may know its length only now
        gint64 length = -1;
        if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &length) && length > 0) Say("review length " + std::to_string(length));
        g_prerolled = true;
        // Prerolled on the end of the stream, with no picture: a file of a header only.
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        if (sink && gst_app_sink_is_eos(GST_APP_SINK(sink)) && std::all_of(std::begin(g_written), std::end(g_written), [](std::uint64_t n) { return n == 0; }))
          Say("review nopicture");
        if (sink) gst_object_unref(sink);
        if (g_seekWaiting >= 0) SeekTo(static_cast<std::uint64_t>(std::exchange(g_seekWaiting, -1)));
      }
      break;
    case GST_MESSAGE_STATE_CHANGED:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline)) {
        GstState old, now, pending;
        gst_message_parse_state_changed(message, &old, &now, &pending);
        if (now == GST_STATE_PLAYING) Say("state playing");
        if (g_review && now == GST_STATE_PAUSED && old == GST_STATE_PLAYING) Say("state paused");
      }
      break;
    default:
      break;
  }
  return TRUE;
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

// The credentials line, read a byte at a time (what follows it is the main loop's),
// within two seconds and 1100 bytes.
bool ReadCredentials(std::string& user, std::string& password) {
  std::string line;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (line.size() < 1100) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long leftMs = 2000 - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (leftMs <= 0 || ::poll(&p, 1, static_cast<int>(leftMs)) != 1) return false;
    char c = 0;
    if (::read(STDIN_FILENO, &c, 1) != 1) return false;
    if (c == '\n') break;
    line += c;
  }
  const auto first = line.find(' '), second = line.find(' ', first == std::string::npos ? 0 : first + 1);
  const bool ok = line.compare(0, 5, "auth ") == 0 && second != std::string::npos &&
                  FromHex(std::string_view(line).substr(first + 1, second - first - 1), user) &&
                  FromHex(std::string_view(line).substr(second + 1), password);
  explicit_bzero(line.data(), line.size());
  return ok;
}

// The shared memory (descriptor 3) and the frame pipe (4), as the panel hands them.
bool MapShare() {
  struct stat frames {};
  if (fstat(4, &frames) == 0 && S_ISFIFO(frames.st_mode)) {
    g_framePipe = 4;
    ::fcntl(g_framePipe, F_SETFL, ::fcntl(g_framePipe, F_GETFL) | O_NONBLOCK);
  }
  struct stat st {};
  if (fstat(3, &st) != 0 || static_cast<std::size_t>(st.st_size) < video::kShareBytes) {
    std::fprintf(stderr, "zelk-video: no shared memory on descriptor 3\n");
    return false;
  }
  g_share = mmap(nullptr, video::kShareBytes, PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
  if (g_share == MAP_FAILED) return false;
  auto* header = static_cast<video::ShareHeader*>(g_share);
  header->magic = video::kMagic;
  header->version = video::kVersion;
  // GIO would look for the desktop's settings (dconf, on a bus) and write its cache: the
  // helper needs none of them.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  return true;
}

// The walls, with what this helper may read, make and connect to added; false when a
// required part is missing (said as a fault).
bool EnterWalls(const std::string& sandbox, const std::function<void(video::SandboxPlan&)>& allow) {
  if (sandbox == "off") {
    Say("sandbox off");
    return true;
  }
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  video::SandboxPlan plan = video::GStreamerPlan(n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string());
  allow(plan);
  const std::string missing = video::EnterSandbox(plan).Missing();
  if (!missing.empty() && sandbox == "required") {
    SayFault(video::Fault::Sandbox, missing.substr(0, missing.find(' ')));
    return false;
  }
  Say(missing.empty() ? std::string("sandbox whole") : "sandbox missing " + missing);
  return true;
}

// A recording's rows of the line, from the CSV beside it, into the snapshot memory for
// the panel: read within the walls, bounded as the memory is.
void HandRows(const std::string& csvPath) {
  std::string csv;
  const int fd = ::open(csvPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[65536];
    ssize_t n;
    while (csv.size() < video::kSnapshotBytes && (n = ::read(fd, buf, sizeof buf)) > 0) csv.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  }
  std::size_t rows = 0;
  const std::string handed = video::RowsFromCsv(csv, video::kSnapshotBytes, &rows);
  std::size_t written = 0;
  while (written < handed.size()) {
    const ssize_t n = ::pwrite(kSnapshotFd, handed.data() + written, handed.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  if (written == handed.size()) Say("review rows " + std::to_string(rows) + " " + std::to_string(written));
}

// A recording's video stream, once the demuxer finds it: parsed, decoded and fitted as a
// stream's is; its subtitles (the line) are read from the CSV instead, and dropped here.
void OnReviewPad(GstElement*, GstPad* pad, gpointer data) {
  auto* pipeline = static_cast<GstElement*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
  const std::string name = s ? gst_structure_get_name(s) : "";
  if (caps) gst_caps_unref(caps);
  GstElement* existing = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  const bool video = !existing && (name == "video/x-h264" || name == "video/x-h265" || name == "image/jpeg");
  if (existing) gst_object_unref(existing);
  std::string chain;
  if (video) {
    const video::Codec codec = name == "video/x-h265" ? video::Codec::H265 : name == "image/jpeg" ? video::Codec::Mjpeg : video::Codec::H264;
    chain = DecodeChain(codec, false);
    if (chain.empty()) return SayFault(video::Fault::NoDecoder, name);
    chain = std::string("queue max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000 ! ") +
            (codec == video::Codec::H265 ? "h265parse ! " : codec == video::Codec::Mjpeg ? "jpegparse ! " : "h264parse ! ") + chain;
  } else {
    // A sink paused holds its first buffer, and the demuxer's one thread with it: the
    // line's stream waits in a queue of its own that drops what it cannot hold.
    chain = "queue leaky=downstream max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! fakesink sync=false async=false";
  }
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(chain.c_str(), TRUE, &error);
  if (!bin) {
    Say(std::string("error ") + (error ? error->message : "the pipeline"));
    if (error) g_error_free(error);
    g_main_loop_quit(g_loop);
    return;
  }
  if (video) WatchScaler(bin);
  gst_bin_add(GST_BIN(pipeline), bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  if (video) Attach(pipeline);
  gst_element_sync_state_with_parent(bin);
}

// zelk-video --review FILE: the recording opens paused at its first picture, read and
// decoded within walls that let the helper read that file and its rows, and nothing else
// of the operator's; it writes nothing and connects nowhere.
int Review(const std::string& file, const std::string& sandbox, int argc, char** argv) {
  if (!MapShare()) return 2;
  gst_init(&argc, &argv);
  const std::string csvPath = (file.size() > 4 && file.compare(file.size() - 4, 4, ".mkv") == 0 ? file.substr(0, file.size() - 4) : file) + ".csv";
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* demux = gst_element_factory_make("matroskademux", "demux");
  if (!source || !demux) {
    SayFault(video::Fault::NoDecoder, "matroska");
    return 3;
  }
  g_object_set(source, "location", file.c_str(), nullptr);  // a property, never a description's text
  gst_bin_add_many(GST_BIN(pipeline), source, demux, nullptr);
  gst_element_link(source, demux);
  g_signal_connect(demux, "pad-added", G_CALLBACK(OnReviewPad), pipeline);
  g_pipeline = pipeline;
  static video::Landing landing([](GstSample* sample) { Deliver(sample); });
  g_landing = &landing;
  g_loop = g_main_loop_new(nullptr, FALSE);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_add_watch(bus, OnBus, pipeline);
  gst_object_unref(bus);
  GIOChannel* panel = g_io_channel_unix_new(STDIN_FILENO);
  g_io_channel_set_encoding(panel, nullptr, nullptr);
  g_io_channel_set_flags(panel, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(panel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnPanelSays, nullptr);
  if (!EnterWalls(sandbox, [&](video::SandboxPlan& plan) {
        plan.readable.push_back(file);
        if (::access(csvPath.c_str(), R_OK) == 0) plan.readable.push_back(csvPath);
      }))
    return 3;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SayFault(video::Fault::NotFound);
    return 3;
  }
  HandRows(csvPath);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  g_main_loop_run(g_loop);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return 0;
}

// A clip: the key frame at or before its start is found first (the clip begins there, as
// nothing is encoded again), then the span is copied from the demuxer to a muxer, each
// stream's times made the clip's.
struct ClipSpan {
  GstClockTime from = 0, to = 0;
  std::atomic<GstClockTime> key{GST_CLOCK_TIME_NONE};
  std::atomic<bool> past{false};  // the first pass has read past the start
};
ClipSpan g_clip;

GstPadProbeReturn FindKey(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!b || !GST_BUFFER_PTS_IS_VALID(b)) return GST_PAD_PROBE_DROP;
  if (GST_BUFFER_PTS(b) > g_clip.from) g_clip.past = true;
  else if (!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT)) g_clip.key = GST_BUFFER_PTS(b);
  return GST_PAD_PROBE_DROP;
}

GstPadProbeReturn KeepSpan(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime key = g_clip.key;
  if (!b || !GST_BUFFER_PTS_IS_VALID(b) || GST_BUFFER_PTS(b) < key || GST_BUFFER_PTS(b) > g_clip.to) return GST_PAD_PROBE_DROP;
  b = gst_buffer_make_writable(b);
  GST_BUFFER_PTS(b) -= key;
  GST_BUFFER_DTS(b) = GST_BUFFER_DTS_IS_VALID(b) && GST_BUFFER_DTS(b) >= key ? GST_BUFFER_DTS(b) - key : GST_CLOCK_TIME_NONE;
  GST_PAD_PROBE_INFO_DATA(info) = b;
  return GST_PAD_PROBE_OK;
}

// The demuxer's pads: in the first pass each is dropped (video through FindKey), in the
// second the video goes to the muxer through a queue. The line's subtitles come out of
// the demuxer as markup, which the muxer does not take back: they are made again from
// the rows (ClipLine).
void OnClipPad(GstElement*, GstPad* pad, gpointer data) {
  auto* pipeline = static_cast<GstElement*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* st = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
  const std::string name = st ? gst_structure_get_name(st) : "";
  if (caps) gst_caps_unref(caps);
  const bool video = name == "video/x-h264" || name == "video/x-h265" || name == "image/jpeg";
  // The muxer's streams are all there before it starts: its video queue waits for this pad.
  GstElement* queue = video ? gst_bin_get_by_name(GST_BIN(pipeline), "picture") : nullptr;
  GstElement* next = queue;
  if (!next) {
    next = gst_element_factory_make("fakesink", nullptr);
    g_object_set(next, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), next);
  }
  GstPad* in = gst_element_get_static_pad(next, "sink");
  gst_pad_link(pad, in);
  gst_object_unref(in);
  if (video) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, queue ? KeepSpan : FindKey, nullptr, nullptr);
  if (queue) gst_object_unref(queue);
  else gst_element_sync_state_with_parent(next);
}

// Runs a pass to its end (or, in the first, past the clip's start); false on an error.
bool RunPass(GstElement* pipeline, bool untilPast) {
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  bool ok = true;
  for (;;) {
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (untilPast && g_clip.past) break;
    if (!m) continue;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(m, &error, nullptr);
      Say(std::string("error ") + (error ? error->message : "the clip"));
      if (error) g_error_free(error);
      ok = false;
    }
    gst_message_unref(m);
    break;
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return ok;
}

// The clip's rows as its subtitles, as the recorder made them: an arrow and the meaning
// (or the bytes), shown for a second from the row's time in the clip.
void ClipLine(GstElement* pipeline, const std::string& rowsCsv) {
  GstElement* line = gst_element_factory_make("appsrc", nullptr);
  GstCaps* caps = gst_caps_from_string("text/x-raw,format=utf8");
  g_object_set(line, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", guint64(0), nullptr);
  gst_caps_unref(caps);
  GstElement* mux = gst_bin_get_by_name(GST_BIN(pipeline), "mux");
  gst_bin_add(GST_BIN(pipeline), line);
  GstPad* into = gst_element_request_pad_simple(mux, "subtitle_%u");
  GstPad* out = gst_element_get_static_pad(line, "src");
  gst_pad_link(out, into);
  gst_object_unref(out);
  gst_object_unref(into);
  gst_object_unref(mux);
  for (const video::ReviewRow& row : video::ReadRows(video::RowsFromCsv(rowsCsv, video::kSnapshotBytes, nullptr))) {
    const char* arrow = row.way == video::ReviewRow::Way::Out ? "→ " : row.way == video::ReviewRow::Way::In ? "← " : "⇄ ";
    const std::string text = arrow + (row.meaning.empty() ? row.bytes : row.meaning);
    GstBuffer* b = gst_buffer_new_memdup(text.data(), text.size());
    GST_BUFFER_PTS(b) = GstClockTime(row.ms) * GST_MSECOND;
    GST_BUFFER_DURATION(b) = GST_SECOND;
    gst_app_src_push_buffer(GST_APP_SRC(line), b);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(line));
}

GstElement* ClipPipeline(const std::string& file, const std::string& out) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* demux = gst_element_factory_make("matroskademux", nullptr);
  g_object_set(source, "location", file.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, demux, nullptr);
  gst_element_link(source, demux);
  if (!out.empty()) {
    GstElement* queue = gst_element_factory_make("queue", "picture");
    g_object_set(queue, "max-size-buffers", 0u, "max-size-time", guint64(0), "max-size-bytes", guint(64u << 20), nullptr);
    GstElement* mux = gst_element_factory_make("matroskamux", "mux");
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    g_object_set(sink, "location", out.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), queue, mux, sink, nullptr);
    gst_element_link(mux, sink);
    GstPad* into = gst_element_request_pad_simple(mux, "video_%u");
    GstPad* from = gst_element_get_static_pad(queue, "src");
    gst_pad_link(from, into);
    gst_object_unref(from);
    gst_object_unref(into);
  }
  g_signal_connect(demux, "pad-added", G_CALLBACK(OnClipPad), pipeline);
  return pipeline;
}

// zelk-video --clip FILE FROM_US TO_US OUT: the span of a recording into OUT as it was
// recorded, with its rows of the line beside it (OUT's .csv); within walls that let it
// read the recording and its rows and make files in OUT's folder only.
int Clip(const std::string& file, std::int64_t fromUs, std::int64_t toUs, const std::string& out, const std::string& sandbox, int argc,
         char** argv) {
  const auto csvOf = [](const std::string& path) {
    return (path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0 ? path.substr(0, path.size() - 4) : path) + ".csv";
  };
  if (fromUs < 0 || toUs <= fromUs || out.size() < 5 || out.compare(out.size() - 4, 4, ".mkv") != 0 || out == file) {
    Say("error not a clip");
    return 2;
  }
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  gst_init(&argc, &argv);
  const std::string folder = out.find('/') == std::string::npos ? "." : out.substr(0, std::max<std::size_t>(out.rfind('/'), 1));
  if (!EnterWalls(sandbox, [&](video::SandboxPlan& plan) {
        plan.readable.push_back(file);
        if (::access(csvOf(file).c_str(), R_OK) == 0) plan.readable.push_back(csvOf(file));
        plan.writable.push_back(folder);
      }))
    return 3;
  g_clip.from = GstClockTime(fromUs) * 1000;
  g_clip.to = GstClockTime(toUs) * 1000;
  GstElement* scan = ClipPipeline(file, {});
  const bool scanned = RunPass(scan, true);
  gst_object_unref(scan);
  const GstClockTime key = g_clip.key;
  if (!scanned || !GST_CLOCK_TIME_IS_VALID(key)) {
    if (scanned) Say("error no picture in that span");
    return 3;
  }
  // Its rows, their times the clip's.
  std::string csv;
  const int in = ::open(csvOf(file).c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    char buf[65536];
    ssize_t n;
    while (csv.size() < video::kSnapshotBytes && (n = ::read(in, buf, sizeof buf)) > 0) csv.append(buf, static_cast<std::size_t>(n));
    ::close(in);
  }
  const std::string rows = video::ClipCsv(csv, static_cast<std::int64_t>(key / GST_MSECOND), toUs / 1000);
  GstElement* copy = ClipPipeline(file, out);
  if (in >= 0) ClipLine(copy, rows);
  const bool copied = RunPass(copy, false);
  gst_object_unref(copy);
  struct stat st {};
  if (!copied || ::stat(out.c_str(), &st) != 0) return 3;
  const int fd = ::open(csvOf(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  const bool written = fd >= 0 && ::write(fd, rows.data(), rows.size()) == static_cast<ssize_t>(rows.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written) {
    Say("error the rows could not be written");
    return 3;
  }
  Say("clip done " + std::to_string(st.st_size) + " " + std::to_string(key / 1000));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The panel's helper ends with the panel.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: zelk-video ADDRESS|--review FILE|--clip FILE FROM_US TO_US OUT.mkv [--tcp] [--jitter 0|50|200] [--fit WxH] [--auth] [--ca FILE] [--sandbox off|auto|required]"
                         " [--record-dir DIR [--record-make] [--record-segment SECONDS] [--record-segment-bytes N]]\n");
    return 2;
  }
  // In review, the file stands where the address does; a clip takes its span and target.
  std::string reviewFile, clipTo;
  std::int64_t clipFromUs = -1, clipToUs = -1;
  int first = 2;
  if (std::strcmp(argv[1], "--review") == 0) {
    if (argc < 3) return 2;
    g_review = true;
    reviewFile = argv[2];
    first = 3;
  } else if (std::strcmp(argv[1], "--clip") == 0) {
    if (argc < 6) return 2;
    reviewFile = argv[2];
    clipFromUs = std::strtoll(argv[3], nullptr, 10);
    clipToUs = std::strtoll(argv[4], nullptr, 10);
    clipTo = argv[5];
    first = 6;
  }
  bool tcp = false, auth = false;
  std::string sandbox = "auto";  // off, auto (with what the kernel has), required
  std::string ca;  // rtsps: the authority the camera's certificate is checked against
  int jitter = 0;
  std::string recordDir;
  bool recordMake = false;
  long segmentS = 600;
  unsigned long long segmentBytes = video::Recorder::kMostSegmentBytes;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tcp") tcp = true;
    else if (a == "--record-dir" && i + 1 < argc) recordDir = argv[++i];
    else if (a == "--record-make") recordMake = true;
    else if (a == "--record-segment" && i + 1 < argc) segmentS = std::clamp(std::strtol(argv[++i], nullptr, 10), 1L, 3600L);
    else if (a == "--record-segment-bytes" && i + 1 < argc) segmentBytes = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--auth") auth = true;
    else if (a == "--probe") g_probe = true;
    else if (a == "--ca" && i + 1 < argc) ca = argv[++i];
    else if (a == "--sandbox" && i + 1 < argc && (std::strcmp(argv[i + 1], "off") == 0 || std::strcmp(argv[i + 1], "auto") == 0 ||
                                                 std::strcmp(argv[i + 1], "required") == 0))
      sandbox = argv[++i];
    else if (a == "--jitter" && i + 1 < argc) {
      const std::string v = argv[++i];
      jitter = v == "50" ? 50 : v == "200" ? 200 : 0;
    } else if (a == "--fit" && i + 1 < argc) {
      std::string v = argv[++i];
      const auto x = v.find('x');
      if (x != std::string::npos) v[x] = ' ';
      video::ReadFit("fit " + v, &g_boxW, &g_boxH);
    } else {
      std::fprintf(stderr, "zelk-video: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (g_review) return Review(reviewFile, sandbox, argc, argv);
  if (!clipTo.empty()) return Clip(reviewFile, clipFromUs, clipToUs, clipTo, sandbox, argc, argv);
  video::AddressFault fault;
  const auto address = video::ParseVideoAddress(argv[1], &fault);
  if (!address) {
    if (fault == video::AddressFault::UnknownCodec) SayFault(video::Fault::Codec);
    else Say("error malformed address");
    return 2;
  }
  g_address = &*address;
  g_tcpOnly = tcp;
  // Opened before the walls go up: the folder is the one place they let it write.
  std::unique_ptr<video::Recorder> recorder;
  if (!recordDir.empty() && !g_probe) {
    recorder = std::make_unique<video::Recorder>(recordDir, GstClockTime(segmentS) * GST_SECOND, segmentBytes, Say);
    if (recorder->Open(recordMake)) g_recorder = recorder.get();
    else Say(recordMake ? "record off folder" : "record none");  // none: the panel starts one that makes it
  }
  std::string user, password;
  if (auth && !ReadCredentials(user, password)) {
    Say("error no credentials from the panel");
    return 2;
  }
  const bool asks = address->kind == video::VideoAddress::Kind::Rtsp || address->kind == video::VideoAddress::Kind::Http;
  if (g_probe && !asks) {  // no login is ever asked for
    if (::write(STDOUT_FILENO, "probe ok\n", 9) != 9) {}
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
    Say(std::string("error ") + (error ? error->message : "the pipeline"));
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
      Say(std::string("error ") + (caError ? caError->message : "the authority"));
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
  g_loop = g_main_loop_new(nullptr, FALSE);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_add_watch(bus, OnBus, pipeline);
  gst_object_unref(bus);
  GIOChannel* panel = g_io_channel_unix_new(STDIN_FILENO);
  g_io_channel_set_encoding(panel, nullptr, nullptr);
  g_io_channel_set_flags(panel, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(panel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnPanelSays, nullptr);
  if (!EnterWalls(sandbox, [&](video::SandboxPlan& plan) {
        if (address->kind == video::VideoAddress::Kind::Rtsp || address->kind == video::VideoAddress::Kind::Http) plan.tcpPort = address->port;
        if (!ca.empty()) plan.readable.push_back(ca);
        if (g_recorder) plan.writable.push_back(g_recorder->Folder());
      }))
    return 3;
  Say("state connecting");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  g_main_loop_run(g_loop);
  gst_element_set_state(pipeline, GST_STATE_NULL);  // no streaming thread hands the recorder more
  if (g_recorder) FinishRecording(*g_recorder);
  g_recorder = nullptr;
  recorder.reset();  // what is still not finished stays as far as it got: it plays without its index
  gst_object_unref(pipeline);
  return 0;
}
