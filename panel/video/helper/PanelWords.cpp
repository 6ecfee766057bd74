// What the panel says on standard input, its credentials first; the walls put up at
// its word.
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
    } else if (g_review && (line == video::words::kPlay || line == video::words::kPause)) {
      if (line == video::words::kPause || !g_reviewEnded)  // at the end, the panel seeks before it plays
        gst_element_set_state(g_pipeline, line == video::words::kPlay ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    } else if (g_review && line == video::words::kStep) {
      // One picture on, paused: the step is taken from the picture that waits.
      gst_element_set_state(g_pipeline, GST_STATE_PAUSED);
      const bool shownHeld = g_landing && g_landing->Step();  // a seek's landing holds the next one
      if (!shownHeld && !g_reviewEnded && g_prerolled)
        gst_element_send_event(g_pipeline, gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE));
    } else if (g_review && line.compare(0, video::words::kSeek.size(), video::words::kSeek) == 0) {
      std::uint64_t ns = 0;
      const auto r = std::from_chars(line.data() + video::words::kSeek.size(), line.data() + line.size(), ns);
      if (r.ec == std::errc() && r.ptr == line.data() + line.size()) SeekTo(ns);
    } else if (line == video::words::kEnd) {
      return end();
    } else if (line == video::words::kRecordStart && g_recorder) {
      g_recorder->Start();
    } else if (line == video::words::kRecordStop && g_recorder) {
      g_recorder->Stop();
    } else if (line == video::words::kSnapshot) {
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
  const bool ok = line.compare(0, video::words::kAuth.size(), video::words::kAuth) == 0 && second != std::string::npos &&
                  FromHex(std::string_view(line).substr(first + 1, second - first - 1), user) &&
                  FromHex(std::string_view(line).substr(second + 1), password);
  explicit_bzero(line.data(), line.size());
  return ok;
}

// The walls, with what this helper may read, make and connect to added; false when a
// required part is missing (said as a fault).
bool EnterWalls(const std::string& sandbox, const std::function<void(video::SandboxPlan&)>& allow) {
  if (sandbox == "off") {
    Say(std::string(video::words::kSandboxOff));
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
  Say(video::words::Sandbox(missing));
  return true;
}

// The main loop, watching the pipeline's bus and the panel's words on standard input.
void MakeLoop(GstElement* pipeline) {
  g_loop = g_main_loop_new(nullptr, FALSE);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_add_watch(bus, OnBus, pipeline);
  gst_object_unref(bus);
  GIOChannel* panel = g_io_channel_unix_new(STDIN_FILENO);
  g_io_channel_set_encoding(panel, nullptr, nullptr);
  g_io_channel_set_flags(panel, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(panel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnPanelSays, nullptr);
}

}  // namespace helper
