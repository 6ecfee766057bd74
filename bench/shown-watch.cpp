// Times a program as its user sees it: from exec to its first top-level window mapped
// on the display, then its peak memory so far; the program is ended after that.
//   shown-watch PROGRAM [ARGS...]   (DISPLAY must name a display with no window manager)
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double PeakMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shown-watch PROGRAM [ARGS...]\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "shown-watch: no display\n");
    return 2;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    std::perror("shown-watch: exec");
    _exit(127);
  }
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  double ms = -1;
  while (ms < 0) {
    if (poll(&p, 1, 10000) <= 0) break;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && ms < 0)
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::free(e);
    }
    if (xcb_connection_has_error(c)) break;
  }
  const double peak = PeakMb(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  xcb_disconnect(c);
  if (ms < 0) {
    std::fprintf(stderr, "shown-watch: %s showed no window within 10 s\n", argv[1]);
    return 1;
  }
  std::printf("%s shown %.1f ms, peak RSS %.1f MB\n", argv[1], ms, peak);
  return 0;
}
