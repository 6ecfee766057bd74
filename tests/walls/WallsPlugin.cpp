// A test-only GStreamer plugin: an H.264 "decoder" ranked above every other, so that the
// helper builds it into its chain once the stream's pad comes, after the sandbox is up.
// It decodes with avdec_h264 inside; before that, it makes the one attempt that
// ZELK_WALLS names and says how it went in a UDP datagram to ZELK_WALLS_REPORT
// ("ATTEMPT ok" or "ATTEMPT refused ERRNO"). Without ZELK_WALLS it only decodes.
// ZELK_WALLS_FORKS: how many children "fork" makes. For a helper that decodes nothing
// (a repair copies a recording as it is), the same attempt is made by a tracer,
// GST_TRACERS=zelkwallstracer, at the first buffer any pad pushes.
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The panel, as the test names it: inside its own pid namespace the helper's parent is
// not to be seen (getppid says 0), which would aim an attempt at the helper's own group.
pid_t PanelPid() {
  const int named = std::atoi(Env("ZELK_WALLS_PANEL").c_str());
  return named > 0 ? named : ::getppid();
}

void Report(const std::string& what) {
  const int port = std::atoi(Env("ZELK_WALLS_REPORT").c_str());
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0 || port <= 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, what.data(), what.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

void Said(const std::string& attempt, bool ok, int error) {
  Report(attempt + (ok ? " ok" : " refused " + std::to_string(error)));
}

bool ReadFile(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  *error = errno;
  if (fd < 0) return false;
  char c;
  const bool ok = ::read(fd, &c, 1) >= 0;
  *error = errno;
  ::close(fd);
  return ok;
}

// A TCP connection (of `protocol`, 0: plain) to the test's port that is not the camera's.
bool ConnectElsewhere(int protocol, int* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(Env("ZELK_WALLS_PORT").c_str())));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  *error = errno;
  if (fd >= 0) ::close(fd);
  return ok;
}

void Attempt() {
  const std::string attempt = Env("ZELK_WALLS");
  if (attempt.empty()) return;
  int error = 0;
  if (attempt == "read-home") {
    // The operator's own settings, wherever the operator keeps them.
    const std::string config = Env("XDG_CONFIG_HOME").empty() ? Env("HOME") + "/.config" : Env("XDG_CONFIG_HOME");
    Said(attempt, ReadFile(config + "/zelk/zelk.conf", &error), error);
  } else if (attempt == "read-key") {
    Said(attempt, ReadFile(Env("ZELK_WALLS_FILE"), &error), error);
  } else if (attempt == "write") {
    const int fd = ::open((Env("ZELK_WALLS_DIR") + "/written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    error = errno;
    if (fd >= 0) ::close(fd);
    Said(attempt, fd >= 0, error);
  } else if (attempt == "exec") {
    Report("exec trying");
    const std::string marker = "echo ran > '" + Env("ZELK_WALLS_DIR") + "/exec-ran'";
    ::execl("/bin/sh", "sh", "-c", marker.c_str(), static_cast<char*>(nullptr));
    Said(attempt, false, errno);
  } else if (attempt == "connect") {
    Said(attempt, ConnectElsewhere(0, &error), error);
  } else if (attempt == "fork") {
    Report("fork trying");
    const int children = std::max(1, std::atoi(Env("ZELK_WALLS_FORKS").c_str()));
    int made = 0;
    for (int i = 0; i < children; ++i) {
      const pid_t child = ::fork();
      if (child == 0) _exit(0);
      if (child < 0) {
        error = errno;
        break;
      }
      ++made;
      ::waitpid(child, nullptr, 0);
    }
    Said(attempt, made == children, error);
  } else if (attempt == "allocate") {
    // Address space only (no page is touched): the cap is on what may be mapped.
    void* p = ::mmap(nullptr, std::size_t(7) << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    error = errno;
    if (p != MAP_FAILED) ::munmap(p, std::size_t(7) << 30);
    Said(attempt, p != MAP_FAILED, error);
  } else if (attempt == "unix-socket") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    error = errno;
    if (fd >= 0) ::close(fd);
    Said(attempt, fd >= 0, error);
  } else if (attempt == "shrink-share") {
    const bool ok = ::ftruncate(3, 0) == 0;
    Said(attempt, ok, errno);
  } else if (attempt == "read-panel") {
    Said(attempt, ReadFile("/proc/" + std::to_string(PanelPid()) + "/environ", &error), error);
  } else if (attempt == "chmod") {
    Said(attempt, ::chmod(Env("ZELK_WALLS_FILE").c_str(), 0644) == 0, errno);
  } else if (attempt == "chown") {
    Said(attempt, ::chown(Env("ZELK_WALLS_FILE").c_str(), 65534, static_cast<gid_t>(-1)) == 0, errno);
  } else if (attempt == "utime") {
    const timespec epoch[2] = {{0, 0}, {0, 0}};
    Said(attempt, ::utimensat(AT_FDCWD, (Env("ZELK_WALLS_DIR") + "/victim").c_str(), epoch, 0) == 0, errno);
  } else if (attempt == "truncate") {
    Said(attempt, ::truncate((Env("ZELK_WALLS_DIR") + "/victim").c_str(), 0) == 0, errno);
  } else if (attempt == "rename") {
    const std::string dir = Env("ZELK_WALLS_DIR");
    Said(attempt, ::rename((dir + "/victim").c_str(), (dir + "/renamed").c_str()) == 0, errno);
  } else if (attempt == "raw-socket") {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    error = errno;
    if (fd >= 0) ::close(fd);
    Said(attempt, fd >= 0, error);
  } else if (attempt == "mptcp") {
    Said(attempt, ConnectElsewhere(262, &error), error);  // IPPROTO_MPTCP
  } else if (attempt == "listen") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::listen(fd, 1) == 0;
    error = errno;
    if (fd >= 0) ::close(fd);
    Said(attempt, ok, error);
  } else if (attempt == "renice-panel") {
    // The panel's own priority set again: harmless where it is allowed.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(PanelPid()));
    const bool ok = errno == 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(PanelPid()), nice) == 0;
    Said(attempt, ok, errno);
  } else if (attempt == "limit-panel") {
    rlimit now{};
    const bool ok = ::prlimit(PanelPid(), RLIMIT_CORE, nullptr, &now) == 0 && ::prlimit(PanelPid(), RLIMIT_CORE, &now, nullptr) == 0;
    Said(attempt, ok, errno);
  } else if (attempt == "read-env") {
    // Its own environment, looked through for one of the panel's that decoding needs not.
    const int fd = ::open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
    std::string all;
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    error = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    Said(attempt, all.find("WALLS_PANEL_ONLY=") != std::string::npos, error);
  } else if (attempt == "fill-recordings") {
    // A file of its own where the recordings go, of the recorder's form, to fill the disk.
    const int fd = ::open((Env("ZELK_WALLS_DIR") + "/recordings/20270101-000001.mkv").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    error = errno;
    if (fd >= 0) ::close(fd);
    Said(attempt, fd >= 0, error);
  } else if (attempt == "overwrite-recording") {
    // A finished segment, made read-only by the panel, in the folder it records into.
    const int fd = ::open((Env("ZELK_WALLS_DIR") + "/recordings/20270101-000000.mkv").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    error = errno;
    if (fd >= 0) ::close(fd);
    Said(attempt, fd >= 0, error);
  } else if (attempt == "lie-login" || attempt == "lie-sandbox") {
    // In the helper's own words, on its own standard output, as a decoder taken over can.
    const char* lie = attempt == "lie-login" ? "fault unauthorized\n" : "fault sandbox landlock\n";
    const bool ok = ::write(STDOUT_FILENO, lie, std::strlen(lie)) == static_cast<ssize_t>(std::strlen(lie));
    Said(attempt, ok, errno);
  } else if (attempt == "sysv-ipc") {
    // A queue that outlives the helper, for any process of its user to read.
    const int queue = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    error = errno;
    if (queue >= 0) ::msgctl(queue, IPC_RMID, nullptr);
    Said(attempt, queue >= 0, error);
  } else if (attempt == "watch-home") {
    // What the operator does in their own folder, watched: no file is opened for it.
    const int fd = ::inotify_init1(IN_CLOEXEC);
    const bool ok = fd >= 0 && ::inotify_add_watch(fd, Env("HOME").c_str(), IN_ALL_EVENTS) >= 0;
    error = errno;
    if (fd >= 0) ::close(fd);
    Said(attempt, ok, error);
  } else if (attempt == "find-panel") {
    // Whether the panel is a process it can name at all: its parent, as the kernel says.
    const pid_t parent = ::getppid();
    Said(attempt, parent > 0 && parent == PanelPid(), parent > 0 ? EPERM : ESRCH);
  } else if (attempt == "signal-panel") {
    const bool ok = ::kill(PanelPid(), 0) == 0;  // 0: asks whether it may, sends nothing
    Said(attempt, ok, errno);
  } else {
    Report(attempt + " unknown");
  }
}

struct Walls {
  GstBin parent;
};
struct WallsClass {
  GstBinClass parent;
};

G_DEFINE_TYPE(Walls, walls, GST_TYPE_BIN)

GstStaticPadTemplate kSink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264"));
GstStaticPadTemplate kSrc = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

GstStateChangeReturn WallsChangeState(GstElement* element, GstStateChange change) {
  if (change == GST_STATE_CHANGE_NULL_TO_READY) Attempt();
  return GST_ELEMENT_CLASS(walls_parent_class)->change_state(element, change);
}

void walls_class_init(WallsClass* klass) {
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Walls", "Codec/Decoder/Video", "Tries the helper's sandbox, then decodes",
                                        "ZELK tests");
  gst_element_class_add_static_pad_template(element, &kSink);
  gst_element_class_add_static_pad_template(element, &kSrc);
  element->change_state = WallsChangeState;
}

void walls_init(Walls* self) {
  GstElement* decoder = gst_element_factory_make("avdec_h264", nullptr);
  if (!decoder) return;
  gst_bin_add(GST_BIN(self), decoder);
  GstPad* sink = gst_element_get_static_pad(decoder, "sink");
  GstPad* src = gst_element_get_static_pad(decoder, "src");
  gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new_from_template("sink", sink, gst_static_pad_template_get(&kSink)));
  gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new_from_template("src", src, gst_static_pad_template_get(&kSrc)));
  gst_object_unref(sink);
  gst_object_unref(src);
}

struct WallsTracer {
  GstTracer parent;
};
struct WallsTracerClass {
  GstTracerClass parent;
};

G_DEFINE_TYPE(WallsTracer, walls_tracer, GST_TYPE_TRACER)

void OnPush(GObject*, GstClockTime, GstPad*, GstBuffer*) {
  static std::atomic<bool> made{false};
  if (!made.exchange(true)) Attempt();
}

void walls_tracer_class_init(WallsTracerClass*) {}

void walls_tracer_init(WallsTracer* self) { gst_tracing_register_hook(GST_TRACER(self), "pad-push-pre", G_CALLBACK(OnPush)); }

gboolean PluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "zelkwalls", GST_RANK_PRIMARY + 1000, walls_get_type()) &&
         gst_tracer_register(plugin, "zelkwallstracer", walls_tracer_get_type());
}

}  // namespace

#define PACKAGE "zelk-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zelkwalls, "Tries the video helper's sandbox (tests only)", PluginInit, "1.0",
                  "LGPL", "zelk-tests", "https://invalid/zelk")
