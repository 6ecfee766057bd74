// A recording played back at the panel's word: paused, stepped and sought; its rows
// handed over.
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

bool g_reviewEnded = false;

// A seek asked before the first picture is ready waits for it (a pipeline still
// prerolling drops a seek).
bool g_prerolled = false;

std::int64_t g_seekWaiting = -1;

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
  if (written == handed.size()) Say(video::words::ReviewRows(rows, written));
}

// A recording's video stream, once the demuxer finds it: parsed, decoded and fitted as a
// stream's is; its subtitles (the line) are read from the CSV instead, and dropped here.
void OnReviewPad(GstElement*, GstPad* pad, gpointer data) {
  auto* pipeline = static_cast<GstElement*>(data);
  const std::string name = PadMedia(pad);
  GstElement* existing = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  const bool video = !existing && RecordedPicture(name);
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
  LinkDecoding(pipeline, pad, chain, video);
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
  MakeLoop(pipeline);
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

}  // namespace helper
