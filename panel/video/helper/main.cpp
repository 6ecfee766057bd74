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
// With --record, "record start" and "record stop" record the stream as it comes
// (Recorder.h) into files the panel makes and hands over on descriptor 6.
// With --review it plays a recording from its file instead (paused, stepped and sought
// at the panel's word), and hands the panel the file's rows of the line; with --clip it
// copies a span of one into a new file, and ends.
//   zelk-video ADDRESS|--review FILE|--clip FILE FROM_US TO_US OUT.mkv|--repair FOLDER NAME... [--tcp] [--jitter 0|50|200] [--fit WxH] [--auth] [--ca FILE] [--sandbox off|auto|required]
//              [--record [--record-segment SECONDS] [--record-segment-bytes N]]
// "end" on standard input, or its end, ends it: a segment being written is finished first.
// With --probe it decodes nothing: it asks the camera for its stream, says "probe ok"
// once the camera gives it (or the fault it met), and ends. The panel asks a probe
// before it believes a decoding helper that says the camera wants a login.
#include "Helper.h"

#include "Hex.h"
#include "Landing.h"
#include "Namespaces.h"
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
#include <vector>
#include <string_view>
#include <utility>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {

GMainLoop* g_loop = nullptr;
GstElement* g_pipeline = nullptr;
// The recordings' keeper, when the panel gave a folder.
video::Recorder* g_recorder = nullptr;
// Reviewing a recording: its pictures at their own pace, paused, stepped and sought at
// the panel's word.
bool g_review = false;
// Asking the camera only (--probe): no decoder is built, no picture handed over.
bool g_probe = false;

}  // namespace helper

int main(int argc, char** argv) {
  using namespace helper;
  // The panel's helper ends with the panel.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::fprintf(stderr, "usage: zelk-video ADDRESS|--review FILE|--clip FILE FROM_US TO_US OUT.mkv|--repair FOLDER NAME... [--tcp] [--jitter 0|50|200] [--fit WxH] [--auth] [--ca FILE] [--sandbox off|auto|required]"
                         " [--record [--record-segment SECONDS] [--record-segment-bytes N]]\n");
    return 2;
  }
  // In review, the file stands where the address does; a clip takes its span and target.
  std::string reviewFile, clipTo;
  std::int64_t clipFromUs = -1, clipToUs = -1;
  std::string repairIn;
  std::vector<std::string> repairNames;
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
  } else if (std::strcmp(argv[1], "--repair") == 0) {
    if (argc < 4) return 2;
    repairIn = argv[2];
    for (first = 3; first < argc && std::strncmp(argv[first], "--", 2) != 0; ++first) repairNames.push_back(argv[first]);
  }
  bool tcp = false, auth = false;
  std::string sandbox = "auto";  // off, auto (with what the kernel has), required
  std::string ca;  // rtsps: the authority the camera's certificate is checked against
  int jitter = 0;
  bool record = false;
  long segmentS = 600;
  unsigned long long segmentBytes = video::Recorder::kMostSegmentBytes;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tcp") tcp = true;
    else if (a == "--record") record = true;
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
  // Before anything starts a thread: a process of many cannot enter a user namespace.
  if (sandbox != "off") video::EnterNamespaces();
  if (g_review) return Review(reviewFile, sandbox, argc, argv);
  if (!repairIn.empty()) return Repair(repairIn, repairNames, sandbox, argc, argv);
  if (!clipTo.empty()) return Clip(reviewFile, clipFromUs, clipToUs, clipTo, sandbox, argc, argv);
  LiveArgs live;
  live.address = argv[1];
  live.tcp = tcp;
  live.auth = auth;
  live.sandbox = sandbox;
  live.ca = ca;
  live.jitter = jitter;
  live.record = record;
  live.segmentS = segmentS;
  live.segmentBytes = segmentBytes;
  return RunLive(live, argc, argv);
}
