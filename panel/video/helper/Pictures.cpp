// Pictures into the shared memory's slots, fitted to the size the panel shows them at;
// a snapshot at the stream's own size into the snapshot memory.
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

void* g_share = nullptr;

int g_nextSlot = 0;

// What this helper has written into each slot: a slot's sequence number is set from it,
// never counted on from what the memory holds (a helper killed mid-write leaves it odd).
std::uint64_t g_written[video::kSlots] = {};

// The stream's size as decoded and the box the panel shows it in (0: none yet). Set
// from the streaming thread and the main loop, under the lock.
std::mutex g_fitLock;  // a std::mutex, which ThreadSanitizer sees, as it does not glib's

int g_sourceW = 0, g_sourceH = 0, g_boxW = 0, g_boxH = 0;

// A snapshot of a stream larger than the slots: the panel asks, the next picture at the
// stream's own size is PNG-encoded into the snapshot memory (descriptor 5; the helper
// opens no file). Set on the main loop, taken on the streaming thread: an atomic, as
// glib's locks are invisible to a sanitizer.
std::atomic<bool> g_snapshotWanted{false};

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
    Say(video::words::Source(width, height));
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
  Say(written ? video::words::SnapshotOk(written) : std::string(video::words::kSnapshotFailed));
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

// What a demuxer's pad carries: its caps' name, or nothing yet.
std::string PadMedia(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
  const std::string name = s ? gst_structure_get_name(s) : "";
  if (caps) gst_caps_unref(caps);
  return name;
}

bool RecordedPicture(const std::string& media) { return media == "video/x-h264" || media == "video/x-h265" || media == "image/jpeg"; }

// A decoding bin made from `chain`, fed by `pad`; one that cannot be made ends the
// helper (it says why), as a stream with no picture would never play.
void LinkDecoding(GstElement* pipeline, GstPad* pad, const std::string& chain, bool picture) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(chain.c_str(), TRUE, &error);
  if (!bin) {
    Say(video::words::Error(error ? error->message : "the pipeline"));
    if (error) g_error_free(error);
    g_main_loop_quit(g_loop);
    return;
  }
  if (picture) WatchScaler(bin);
  gst_bin_add(GST_BIN(pipeline), bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  if (picture) Attach(pipeline);
  gst_element_sync_state_with_parent(bin);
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

}  // namespace helper
