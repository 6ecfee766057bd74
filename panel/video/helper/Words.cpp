// The helper's words to the panel: a line each on standard output, a picture's slot on
// the frame pipe.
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
  const std::string line = video::words::Frame(slot, seq) + "\n";
  if (g_framePipe < 0) return Say(line.substr(0, line.size() - 1));
  if (g_framesGone.load(std::memory_order_relaxed)) return;
  // The panel has let go: the helper ends as on "end", its recording finished first.
  if (::write(g_framePipe, line.data(), line.size()) < 0 && errno == EPIPE && !g_framesGone.exchange(true)) g_main_loop_quit(g_loop);
}

// A fault will not mend by waiting: the panel says why and does not start us again.
void SayFault(video::Fault fault, const std::string& name) {
  std::string clean;
  for (const char c : name.substr(0, 32))
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') clean += c;
  Say(video::words::FaultWord(fault, clean));
  if (g_loop) g_main_loop_quit(g_loop);
}

void ProbeAnswered() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  Say(std::string(video::words::kProbeOk));
  g_main_loop_quit(g_loop);
}

}  // namespace helper
