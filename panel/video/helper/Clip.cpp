// A span of a recording copied into a new file, with its rows.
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
#include <limits>
#include <vector>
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
  const bool video = RecordedPicture(PadMedia(pad));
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
      Say(video::words::Error(error ? error->message : "the clip"));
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

// A descriptor the panel handed over: a regular file open for writing.
bool HandedFile(int fd) {
  struct stat st {};
  const int mode = ::fcntl(fd, F_GETFL);
  return mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

GstElement* ClipPipeline(const std::string& file, const std::string& out, int outFd) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* demux = gst_element_factory_make("matroskademux", nullptr);
  g_object_set(source, "location", file.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, demux, nullptr);
  gst_element_link(source, demux);
  if (!out.empty() || outFd >= 0) {
    GstElement* queue = gst_element_factory_make("queue", "picture");
    g_object_set(queue, "max-size-buffers", 0u, "max-size-time", guint64(0), "max-size-bytes", guint(64u << 20), nullptr);
    GstElement* mux = gst_element_factory_make("matroskamux", "mux");
    GstElement* sink = gst_element_factory_make(outFd >= 0 ? "fdsink" : "filesink", nullptr);
    if (outFd >= 0) g_object_set(sink, "fd", outFd, nullptr);
    else g_object_set(sink, "location", out.c_str(), nullptr);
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

// The span (g_clip) of `file` into `out` (or the file handed over as `outFd`), with
// `rows` as its subtitles.
bool CopySpan(const std::string& file, const std::string& out, const std::string* rows, int outFd) {
  GstElement* copy = ClipPipeline(file, out, outFd);
  if (rows) ClipLine(copy, *rows);
  const bool copied = RunPass(copy, false);
  gst_object_unref(copy);
  return copied;
}

std::string RowsOf(const std::string& recording) {
  const std::string path = (recording.size() > 4 && recording.compare(recording.size() - 4, 4, ".mkv") == 0 ? recording.substr(0, recording.size() - 4) : recording) + ".csv";
  std::string csv;
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return csv;
  char buf[65536];
  ssize_t n;
  while (csv.size() < video::kSnapshotBytes && (n = ::read(in, buf, sizeof buf)) > 0) csv.append(buf, static_cast<std::size_t>(n));
  ::close(in);
  return csv;
}

// zelk-video --clip FILE FROM_US TO_US OUT: the span of a recording into OUT as it was
// recorded, with its rows of the line beside it (OUT's .csv). The panel makes both files
// and hands them over open as descriptors 6 and 7: the walls then let it read the
// recording and its rows and write in no folder. Run by hand without them, it may make
// files in OUT's folder only.
int Clip(const std::string& file, std::int64_t fromUs, std::int64_t toUs, const std::string& out, const std::string& sandbox, int argc,
         char** argv) {
  const auto csvOf = [](const std::string& path) {
    return (path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0 ? path.substr(0, path.size() - 4) : path) + ".csv";
  };
  if (fromUs < 0 || toUs <= fromUs || out.size() < 5 || out.compare(out.size() - 4, 4, ".mkv") != 0 || out == file) {
    Say(video::words::Error("not a clip"));
    return 2;
  }
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  gst_init(&argc, &argv);
  const std::string folder = out.find('/') == std::string::npos ? "." : out.substr(0, std::max<std::size_t>(out.rfind('/'), 1));
  const bool handed = HandedFile(kHandedFirst) && HandedFile(kHandedFirst + 1);
  if (!EnterWalls(sandbox, [&](video::SandboxPlan& plan) {
        plan.readable.push_back(file);
        if (::access(csvOf(file).c_str(), R_OK) == 0) plan.readable.push_back(csvOf(file));
        if (!handed) plan.writable.push_back(folder);
      }))
    return 3;
  g_clip.from = GstClockTime(fromUs) * 1000;
  g_clip.to = GstClockTime(toUs) * 1000;
  GstElement* scan = ClipPipeline(file, {}, -1);
  const bool scanned = RunPass(scan, true);
  gst_object_unref(scan);
  const GstClockTime key = g_clip.key;
  if (!scanned || !GST_CLOCK_TIME_IS_VALID(key)) {
    if (scanned) Say(video::words::Error("no picture in that span"));
    return 3;
  }
  // Its rows, their times the clip's.
  const bool hasRows = ::access(csvOf(file).c_str(), R_OK) == 0;
  const std::string csv = RowsOf(file);
  const std::string rows = video::ClipCsv(csv, static_cast<std::int64_t>(key / GST_MSECOND), toUs / 1000);
  const bool copied = CopySpan(file, out, hasRows ? &rows : nullptr, handed ? kHandedFirst : -1);
  struct stat st {};
  if (!copied || (handed ? ::fstat(kHandedFirst, &st) : ::stat(out.c_str(), &st)) != 0) return 3;
  const int fd = handed ? kHandedFirst + 1 : ::open(csvOf(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  const bool written = fd >= 0 && ::write(fd, rows.data(), rows.size()) == static_cast<ssize_t>(rows.size()) && ::fsync(fd) == 0;
  if (fd >= 0 && !handed) ::close(fd);
  if (!written) {
    Say(video::words::Error("the rows could not be written"));
    return 3;
  }
  Say(video::words::ClipDone(static_cast<std::uint64_t>(st.st_size), key / 1000));
  return 0;
}

// Whether a Matroska file was finished: its index (Cues) stands among the segment's
// own elements, found by their sizes alone (a few reads a cluster, nothing decoded).
bool Indexed(int fd) {
  const auto number = [fd](std::uint64_t at, bool keepMarker, std::uint64_t& value) -> int {
    unsigned char b[8];
    const ssize_t got = ::pread(fd, b, sizeof b, static_cast<off_t>(at));
    if (got <= 0) return 0;
    int length = 1;
    while (length <= 8 && !(b[0] & (0x80 >> (length - 1)))) ++length;
    if (length > 8 || length > got) return 0;
    value = keepMarker ? b[0] : b[0] & (0xFF >> length);
    for (int i = 1; i < length; ++i) value = value << 8 | b[i];
    return length;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto end = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t id = 0, size = 0, at = 0;
  // The header, then the segment.
  for (int element = 0; element < 2; ++element) {
    const int idLength = number(at, true, id), sizeLength = idLength ? number(at + idLength, false, size) : 0;
    if (!sizeLength || (element == 0) != (id == 0x1A45DFA3) || (element == 1 && id != 0x18538067)) return false;
    at += idLength + sizeLength;
    if (element == 0) at += size;
  }
  for (int elements = 0; at < end && elements < 1000000; ++elements) {
    const int idLength = number(at, true, id);
    if (!idLength) return false;
    if (id == 0x1C53BB6B) return true;
    const int n = number(at + idLength, false, size);
    if (!n || size >= (std::uint64_t(1) << (7 * n)) - 1) return false;  // a size not known: written as it came, never finished
    at += idLength + n + size;
  }
  return false;
}

// zelk-video --repair FOLDER NAME...: each recording in FOLDER that a kill cut off (no
// index) copied whole into FOLDER/.NAME.repair.mkv, which the panel puts in its place.
// The panel makes the copies and hands them over open, the n-th name's as descriptor
// 6 + n: the walls then let it write in no folder. Run by hand without them, it may make
// files there, not rename or remove them. The recordings are read-only to it. Said for
// each: "repair whole", "repair made" or "repair failed".
int Repair(const std::string& folder, const std::vector<std::string>& names, const std::string& sandbox, int argc, char** argv) {
  for (const std::string& name : names)
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.' || name.size() < 5 || name.compare(name.size() - 4, 4, ".mkv") != 0) {
      Say(video::words::Error("not a recording"));
      return 2;
    }
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  gst_init(&argc, &argv);
  bool handed = names.size() <= video::words::kMostRepairs;
  for (std::size_t i = 0; i < names.size() && handed; ++i) handed = HandedFile(kHandedFirst + static_cast<int>(i));
  if (!EnterWalls(sandbox, [&](video::SandboxPlan& plan) {
        plan.readable.push_back(folder);  // the segments and their rows
        if (!handed) plan.writable.push_back(folder);
      }))
    return 3;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const int copyFd = handed ? kHandedFirst + static_cast<int>(i) : -1;
    const std::string file = folder + "/" + name;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const bool indexed = fd >= 0 && Indexed(fd);
    if (fd >= 0) ::close(fd);
    if (fd < 0) {
      Say(video::words::Repair("failed", name));
      continue;
    }
    if (indexed) {
      Say(video::words::Repair("whole", name));
      continue;
    }
    // Every picture, from the first (a segment begins on a key frame), and its rows.
    g_clip.from = 0;
    g_clip.to = GST_CLOCK_TIME_NONE - 1;
    g_clip.key = 0;
    const std::string rows = video::ClipCsv(RowsOf(file), 0, std::numeric_limits<std::int64_t>::max() / 1000);
    const std::string out = folder + "/." + name.substr(0, name.size() - 4) + ".repair.mkv";
    const bool copied = CopySpan(file, out, &rows, copyFd);
    struct stat st {};
    const bool made = copied && (copyFd >= 0 ? ::fstat(copyFd, &st) : ::stat(out.c_str(), &st)) == 0 && st.st_size > 0;
    Say(video::words::Repair(made ? "made" : "failed", name));
  }
  return 0;
}

}  // namespace helper
