// A simulated gimbal on a pseudo-terminal, for training and tests without hardware.
// It links its line into the panel's ports folder as COM<n>, answers the queries the
// way the gimbal does, keeps the state the commands change, and can misbehave on
// demand.
#include "ConfigFolder.h"
#include "Catalogue.h"
#include "Frame.h"
#include "FrameReader.h"
#include "Lines.h"
#include "Reply.h"
#include "Traffic.h"
#include "Mount.h"
#include "Target.h"
#include "Video.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <memory>
#include <string>
#include <unistd.h>

using namespace zelk;
using Clock = std::chrono::steady_clock;

namespace {

// The handlers in main only set these flags and the loops in Listen and main act on them, because
// printing or touching the simulator inside a handler could cut into a half-finished call. A flag
// holds no count, so two SIGUSR2 that arrive before the loop looks make the target go or toggle
// once.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_truth = 0;  // SIGUSR1: print the camera's true angle
volatile std::sig_atomic_t g_target = 0;  // SIGUSR2: the target goes, hides or shows

// Filled by Parse and then left unchanged. Sim keeps a reference to it, so it has to live as long
// as the Sim does.
struct Options {
  int port = 99;
  bool quiet = false;
  int delayMs = 0;         // before each reply
  int dropEvery = 0;       // drop every n-th reply
  int splitPieces = 1;     // write each reply in this many pieces...
  int splitGapMs = 20;     // ...this far apart
  std::string noiseBefore, noiseAfter;
  bool badChecksum = false;
  // On a pseudo-terminal the time runs from the start of the loop and its end stops the program.
  // With --listen it runs from each accepted client and only that client is closed.
  double hangUpAfter = 0;  // seconds; 0: never
  // Sim copies this into m_truncate and resets the copy once a reply has been cut, so exactly one
  // reply is affected.
  int truncate = -1;       // the next reply is cut to this many bytes; -1: never
  int drift = 0;
  std::string listenHost;  // with --listen: raw TCP instead of a pseudo-terminal
  std::string listenPort;
  bool video = false;      // --video: the camera's picture over RTSP
  VideoOptions videoOptions;
  TargetOptions target;
};

void Usage(const char* self, FILE* to = stderr) {
  std::fprintf(to,
               "usage: %s [--port N] [--quiet] [--drift V] [--delay MS] [--drop-every N]\n"
               "          [--split PIECES[:GAP_MS]] [--noise-before TEXT] [--noise-after TEXT]\n"
               "          [--bad-checksum] [--hang-up-after SECONDS] [--truncate N]\n"
               "          [--listen [HOST:]PORT]\n"
               "          [--video] [--video-port N] [--video-size WxH] [--video-fps N] [--video-bitrate KBIT] [--video-codec h264|h265|mjpeg]\n"
               "          [--video-auth basic|digest:USER:PASSWORD] [--video-udp-only] [--video-audio]\n"
               "          [--video-tls CERT:KEY]\n"
               "          [--target straight|turn|stop] [--target-speed DEG_PER_S] [--target-from PAN:TILT]\n"
               "          [--target-post PAN] [--target-dash SECONDS] [--target-wait]\n"
               "SIGUSR1 prints the camera's true angle (and the target's); SIGUSR2 makes a waiting\n"
               "target go, and then hides or shows it.\n",
               self);
}

// A whole decimal number within [low, high], nothing else.
bool ReadNumber(const char* text, int low, int high, int& out) {
  // The nine-digit limit keeps atoi from overflowing, since 999999999 still fits an int. Signs,
  // spaces and trailing text are refused, leading zeros pass ("007" is 7), and `out` keeps its old
  // value on failure.
  const std::string t = text;
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  const int v = std::atoi(text);
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// Walks the arguments once, in order, so a repeated option takes its last value. False means that
// the command line is refused and main prints the usage.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves `i` past it. In the chain below it runs only after the
    // name has matched, so no other option uses up an argument. When nothing follows it gives
    // null, the condition fails, and the last else refuses the command line.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--quiet") o.quiet = true;
    else if (a == "--bad-checksum") o.badChecksum = true;
    else if (a == "--port" && (v = value())) {
      if (!ReadNumber(v, 1, 999, o.port)) return false;
    }
    else if (a == "--drift" && (v = value())) o.drift = std::atoi(v);
    else if (a == "--delay" && (v = value())) o.delayMs = std::atoi(v);
    else if (a == "--drop-every" && (v = value())) o.dropEvery = std::atoi(v);
    else if (a == "--noise-before" && (v = value())) o.noiseBefore = v;
    else if (a == "--noise-after" && (v = value())) o.noiseAfter = v;
    else if (a == "--hang-up-after" && (v = value())) o.hangUpAfter = std::atof(v);
    else if (a == "--truncate" && (v = value())) o.truncate = std::max(0, std::atoi(v));
    else if (a == "--video") o.video = true;
    else if (a == "--video-port" && (v = value())) {
      if (!ReadNumber(v, 1, 65535, o.videoOptions.port)) return false;
      o.videoOptions.portChosen = true;
      o.video = true;
    } else if (a == "--video-bitrate" && (v = value())) {
      if (!ReadNumber(v, 100, 200000, o.videoOptions.bitrateKbit)) return false;
      o.video = true;
    } else if (a == "--video-fps" && (v = value())) {
      if (!ReadNumber(v, 1, 60, o.videoOptions.fps)) return false;
      o.video = true;
    } else if (a == "--video-size" && (v = value())) {
      // For "640x360" the text before the x gives the width 640 and the text after it the height
      // 360. Odd sizes are refused, so 641x360 fails although both numbers are in range.
      const char* x = std::strchr(v, 'x');
      if (!x || !ReadNumber(std::string(v, x).c_str(), 64, 1920, o.videoOptions.width) ||
          !ReadNumber(x + 1, 64, 1088, o.videoOptions.height) || o.videoOptions.width % 2 || o.videoOptions.height % 2)
        return false;
      o.video = true;
    } else if (a == "--video-tls" && (v = value())) {
      const std::string text = v;
      // The first colon divides the two, so the certificate's path cannot contain one while the
      // key's path can.
      const auto colon = text.find(':');
      if (colon == std::string::npos) return false;
      o.videoOptions.tlsCert = text.substr(0, colon);
      o.videoOptions.tlsKey = text.substr(colon + 1);
      o.video = true;
    } else if (a == "--video-audio") {
      o.videoOptions.audio = true;
      o.video = true;
    } else if (a == "--video-udp-only") {
      o.videoOptions.udpOnly = true;
      o.video = true;
    } else if (a == "--video-auth" && (v = value())) {
      const std::string text = v;
      // Only the first two colons divide the text, so a password may contain more: "basic:ann:a:b"
      // gives user "ann" and password "a:b". Without a first colon the second search finds nothing
      // either, and the check below refuses both cases.
      const auto first = text.find(':'), second = text.find(':', first == std::string::npos ? 0 : first + 1);
      if (second == std::string::npos) return false;
      o.videoOptions.auth = text.substr(0, first);
      o.videoOptions.user = text.substr(first + 1, second - first - 1);
      o.videoOptions.password = text.substr(second + 1);
      if ((o.videoOptions.auth != "basic" && o.videoOptions.auth != "digest") || o.videoOptions.user.empty()) return false;
      o.video = true;
    } else if (a == "--target" && (v = value())) {
      // Among the target options only this one also turns the video on; speed, start, post, dash
      // and wait merely shape the target.
      o.target.path = v;
      if (o.target.path != "straight" && o.target.path != "turn" && o.target.path != "stop") return false;
      o.video = true;
    } else if (a == "--target-speed" && (v = value())) {
      char* end = nullptr;
      o.target.speed = std::strtod(v, &end);
      // `*end` refuses trailing text such as "5x". The range is written as a negated "inside" test
      // because strtod accepts "nan", for which every comparison is false: a plain `speed < 0 ||
      // speed > 60` would let it through.
      if (*end || !(o.target.speed >= 0 && o.target.speed <= 60)) return false;
    } else if (a == "--target-from" && (v = value())) {
      if (std::sscanf(v, "%lf:%lf", &o.target.startPan, &o.target.startTilt) != 2 || std::abs(o.target.startTilt) > 30) return false;
    } else if (a == "--target-post" && (v = value())) {
      char* end = nullptr;
      o.target.postPan = std::strtod(v, &end);
      if (*end) return false;
      o.target.post = true;
    } else if (a == "--target-dash" && (v = value())) {
      char* end = nullptr;
      o.target.dashAfter = std::strtod(v, &end);
      if (*end || !(o.target.dashAfter >= 0)) return false;
    } else if (a == "--target-wait") {
      o.target.wait = true;
    } else if (a == "--video-codec" && (v = value())) {
      o.videoOptions.codec = v;
      if (o.videoOptions.codec != "h264" && o.videoOptions.codec != "h265" && o.videoOptions.codec != "mjpeg") return false;
      o.video = true;
    }
    else if (a == "--listen" && (v = value())) {
      // PORT, HOST:PORT, or [IPV6]:PORT.
      const std::string l = v;
      // The last colon is the divider, because an IPv6 host has colons of its own. "[::1]:7000"
      // gives host "::1" and port "7000" once the brackets are off; "::1:7000" leaves a host with
      // bare colons and is refused; "7000" alone listens on 127.0.0.1.
      const auto colon = l.rfind(':');
      o.listenHost = colon == std::string::npos ? "127.0.0.1" : l.substr(0, colon);
      o.listenPort = colon == std::string::npos ? l : l.substr(colon + 1);
      if (o.listenHost.size() >= 2 && o.listenHost.front() == '[' && o.listenHost.back() == ']')
        o.listenHost = o.listenHost.substr(1, o.listenHost.size() - 2);
      else if (o.listenHost.find_first_of("[]:") != std::string::npos)
        return false;
      if (o.listenPort.empty() || o.listenPort.find_first_not_of("0123456789") != std::string::npos) return false;
    } else if (a == "--split" && (v = value())) {
      // For "4:50" atoi stops at the colon and gives 4 pieces, and the gap of 50 ms is read after
      // it. At least one piece is kept because Reply divides by this number.
      o.splitPieces = std::max(1, std::atoi(v));
      if (const char* colon = std::strchr(v, ':')) o.splitGapMs = std::atoi(colon + 1);
    } else {
      return false;
    }
  }
  return o.port >= 0;
}

// What the commands change and the queries read back. The mount owns the real angles: pan and tilt
// here are copies that Tick refreshes, whereas zoom and focus are moved by Tick itself.
struct State {
  double pan = 0, tilt = 0;  // degrees
  int panSpeed = 0, tiltSpeed = 0;  // signed speed bytes, degrees a second
  int zoomDir = 0, focusDir = 0;
  double zoom = 1, focus = 0;
  bool recording = false, pip = false, irc = false, menu = false;
  int palette = 0, digitalZoom = 1;
  int drift = 0, threshold = 400;
  bool directionLeft = true, modeB = false, saved = false;
  std::string version = "V2.4.1", paramOne = "P1", paramTwo = "P2";
};

// The gimbal's behaviour, apart from how its line is opened. It has no thread or timer of its own:
// the caller polls for at most Wait(), calls Tick to bring the motion up to date, passes what it
// read to Feed, and calls Tick again to send the replies that are due. Everything runs on the
// caller's thread, so nothing is locked.
class Sim {
 public:
  Sim(const Options& o, int master) : m_o(o), m_master(master), m_truncate(o.truncate) { m_state.drift = o.drift; }
  // A new client on the network line (-1: none); what waited for the last one is dropped.
  void SetLine(int fd) {
    m_master = fd;
    m_out.clear();
  }

  // A read may end in the middle of a frame or bring several. The reader keeps its bytes between
  // calls, and the loop handles every frame that it can already give.
  void Feed(const char* bytes, std::size_t n) {
    m_reader.Append(std::string(bytes, n));
    while (auto f = m_reader.Next()) Handle(*f);
  }

  // Moves the simulation by the time that really passed, so the result does not hang on how often
  // it is called. It then writes the queued pieces whose time has come.
  void Tick() {
    const auto now = Clock::now();
    const double dt = std::chrono::duration<double>(now - m_lastTick).count();
    m_lastTick = now;
    m_mount.Advance(now);
    m_state.pan = m_mount.Angle(Mount::Pan);
    m_state.tilt = m_mount.Angle(Mount::Tilt);
    // Two zoom factors a second, held within 1 to 30: from 1 the far end is reached after 14.5
    // seconds.
    m_state.zoom = std::max(1.0, std::min(30.0, m_state.zoom + m_state.zoomDir * 2 * dt));
    m_state.focus += m_state.focusDir * dt;
    // The queue is in order of time, so the first piece that is not yet due ends the loop. Without
    // a client the due pieces are still removed, just not written.
    while (!m_out.empty() && m_out.front().first <= now) {
      const std::string& bytes = m_out.front().second;
      if (m_master >= 0) {
        [[maybe_unused]] ssize_t w = ::write(m_master, bytes.data(), bytes.size());
      }
      m_out.pop_front();
    }
  }

  const State& Now() const { return m_state; }
  const Mount& TheMount() const { return m_mount; }
  // Prints the mount's own angles to four places, in contrast to the rounded status line of Say.
  // The flush lets a script that reads the output through a pipe see the line at once.
  void SayTruth(const Target* target = nullptr) const {
    std::printf("truth pan %.4f tilt %.4f zoom %.3f", m_mount.Angle(Mount::Pan), m_mount.Angle(Mount::Tilt), m_state.zoom);
    if (target && target->Present()) {
      const Target::Place at = target->At(Clock::now());
      std::printf(" target %.4f %.4f speeds %d %d%s", at.pan, at.tilt, m_state.panSpeed, m_state.tiltSpeed, at.hidden ? " hidden" : "");
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  // The poll timeout in milliseconds: until the first queued piece is due, but never more than
  // 100, so that the loops keep moving the mount and looking at the signal flags. A piece due in
  // 250 ms gives 100, 100 and then about 50; an overdue one gives 0.
  int Wait() const {
    if (m_out.empty()) return 100;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_out.front().first - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(ms, 100)));
  }

 private:
  void Say(const ReadFrame& f, const std::string& meaning) {
    if (m_o.quiet) return;
    const auto t = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&secs));
    std::printf("%s.%03ld  %-26s %-34s checksum %s\n", stamp, ms, (f.text + f.checksum).c_str(), meaning.c_str(),
                f.checksumGood ? "good" : "BAD");
    // The speeds as received, so that a stick's proportional steering can be watched.
    std::printf("status: pan %+.1f tilt %+.1f speeds %+d/%+d zoom %.1f drift %d threshold %d mode %c direction %s%s%s\n",
                m_state.pan, m_state.tilt, m_state.panSpeed, m_state.tiltSpeed, m_state.zoom, m_state.drift,
                m_state.threshold, m_state.modeB ? 'B' : 'A',
                m_state.directionLeft ? "left" : "right", m_state.recording ? " recording" : "",
                m_state.saved ? " saved" : "");
    std::fflush(stdout);
  }

  // Queues a reply with the faults asked for, and Tick sends it later. The order matters: the
  // checksum is spoiled while the last character is still the reply's own, the cut comes next, and
  // the noise is added last so that it is never cut.
  void Reply(const std::string& reply) {
    ++m_replies;
    // Dropped replies are counted too, so with 3 the replies 3, 6, 9 and so on are missing.
    if (m_o.dropEvery > 0 && m_replies % m_o.dropEvery == 0) return;
    std::string bytes = reply;
    // Changing the last character to '0', or to '1' if it was '0' already, makes sure that it
    // differs.
    if (m_o.badChecksum) bytes.back() = bytes.back() == '0' ? '1' : '0';
    if (m_truncate >= 0) {
      bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(m_truncate)));
      m_truncate = -1;
    }
    bytes = m_o.noiseBefore + bytes + m_o.noiseAfter;
    auto when = Clock::now() + std::chrono::milliseconds(m_o.delayMs);
    // A reply never starts before the last piece already queued. If that one is due at 60 ms and
    // this reply at 10 ms, this one moves to 60; otherwise the pieces of two replies would mix and
    // Tick's queue would lose its order.
    if (!m_out.empty() && m_out.back().first > when) when = m_out.back().first;
    // Rounded up, so the number of pieces is an upper limit: 10 bytes in 3 pieces go as 4, 4 and
    // 2, but 5 bytes in 4 pieces go as 2, 2 and 1. An empty text gives 0, and the loop below then
    // does not run at all.
    const std::size_t piece = (bytes.size() + static_cast<std::size_t>(m_o.splitPieces) - 1) / static_cast<std::size_t>(m_o.splitPieces);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      m_out.emplace_back(when, bytes.substr(at, piece));
      when += std::chrono::milliseconds(m_o.splitGapMs);
    }
  }

  // Reads hex digits as a two's complement byte: "05" is 5, "7F" is 127, "80" is -128 and "FB" is
  // 251 - 256 = -5.
  static int SignedByte(const std::string& hex) {
    const int v = static_cast<int>(std::strtol(hex.c_str(), nullptr, 16));
    return v > 127 ? v - 256 : v;
  }

  // An unknown frame or one with a bad checksum changes nothing and gets no reply, but it is still
  // logged. Say comes after Apply, so the status line shows the state that the frame led to.
  void Handle(const ReadFrame& f) {
    const FrameEntry* e = IdentifyFrame(f.text);
    if (e && f.checksumGood) Apply(*e, f);
    Say(f, FrameMeaning(f.text + f.checksum));
  }

  // Only the queries call Reply; the other commands are carried out in silence. Motion commands
  // set a speed or a direction that lasts until another command changes it.
  void Apply(const FrameEntry& e, const ReadFrame& f) {
    State& s = m_state;
    const std::string data = f.text.substr(kDataAt);
    switch (e.id) {
      // The state keeps the speed as received, for the log, and the mount gets the same value with
      // the moment it came.
      case FrameId::TiltSpeed: s.tiltSpeed = SignedByte(data); m_mount.Command(Mount::Tilt, s.tiltSpeed, Clock::now()); break;
      case FrameId::PanSpeed: s.panSpeed = SignedByte(data); m_mount.Command(Mount::Pan, s.panSpeed, Clock::now()); break;
      case FrameId::PanStop: s.panSpeed = 0; m_mount.Command(Mount::Pan, 0, Clock::now()); break;
      case FrameId::TiltStop: s.tiltSpeed = 0; m_mount.Command(Mount::Tilt, 0, Clock::now()); break;
      // The zeros hold only until the next Tick, which copies the mount's angles over them.
      case FrameId::Centre: s.pan = s.tilt = 0; m_mount.Centre(); break;
      case FrameId::ZoomIn: s.zoomDir = 1; break;
      case FrameId::ZoomOut: s.zoomDir = -1; break;
      case FrameId::ZoomStop: s.zoomDir = 0; break;
      case FrameId::FocusPlus: s.focusDir = 1; break;
      case FrameId::FocusMinus: s.focusDir = -1; break;
      case FrameId::FocusStop: s.focusDir = 0; break;
      // The same frame switches on and off, so one that arrives twice undoes itself.
      // Picture-in-picture, IRC, the menu and the drift direction work the same way.
      case FrameId::Record: s.recording = !s.recording; break;
      case FrameId::PictureInPicture: s.pip = !s.pip; break;
      case FrameId::PseudoColour: s.palette = (s.palette + 1) % 4; break;
      case FrameId::Irc: s.irc = !s.irc; break;
      // Doubles and halves through 1, 2, 4 and 8 and stays at either end.
      case FrameId::DigitalZoomIn: s.digitalZoom = std::min(8, s.digitalZoom * 2); break;
      case FrameId::DigitalZoomOut: s.digitalZoom = std::max(1, s.digitalZoom / 2); break;
      case FrameId::MenuOpen: s.menu = !s.menu; break;
      case FrameId::VersionQuery: Reply(MaintenanceReply(ReplyKind::Version, s.version)); break;
      case FrameId::ParamOneQuery: Reply(MaintenanceReply(ReplyKind::ParamOne, s.paramOne)); break;
      case FrameId::ParamTwoQuery: Reply(MaintenanceReply(ReplyKind::ParamTwo, s.paramTwo)); break;
      // Kept exactly as sent and given back by the next version query; the two parameters below do
      // the same.
      case FrameId::VersionSet: s.version = data; break;
      case FrameId::ParamOneSet: s.paramOne = data; break;
      case FrameId::ParamTwoSet: s.paramTwo = data; break;
      case FrameId::DriftRead: Reply(DriftValueReply(static_cast<std::int16_t>(s.drift))); break;
      // The first press and its repeats each count one step. Steps up stop at 32767 and steps down
      // at -32768, the limits of the 16-bit value that DriftRead casts to.
      case FrameId::DriftPlusFirst: case FrameId::DriftPlusRepeat: s.drift = std::min(32767, s.drift + 1); break;
      case FrameId::DriftMinusFirst: case FrameId::DriftMinusRepeat: s.drift = std::max(-32768, s.drift - 1); break;
      case FrameId::DriftSave: s.saved = true; break;
      case FrameId::DriftModeA: s.modeB = false; break;
      case FrameId::DriftModeB: s.modeB = true; break;
      case FrameId::DriftDirSwitch: s.directionLeft = !s.directionLeft; break;
      case FrameId::DriftDirQuery: Reply(DirectionReply(s.directionLeft ? '1' : '0')); break;
      // The first character of the data is not part of the number; the rest is hex, so the digits
      // "190" set 400.
      case FrameId::DriftThreshold: s.threshold = static_cast<int>(std::strtol(data.substr(1).c_str(), nullptr, 16)); break;
      default: break;
    }
  }

  const Options& m_o;
  int m_master;
  FrameReader m_reader;
  State m_state;
  // Pieces to send, each with the time it is due, oldest first. Reply adds at the back, Tick takes
  // from the front, and SetLine empties it.
  std::deque<std::pair<Clock::time_point, std::string>> m_out;
  // Starts at construction, so the first Tick does not count any time from before the simulator
  // existed.
  Clock::time_point m_lastTick = Clock::now();
  Mount m_mount;
  long m_replies = 0;
  int m_truncate;
};

}  // namespace

// Plays the gimbal on raw TCP, one client at a time as a serial device server does (a
// second one is told so and closed). COM<port> is linked to tcp://HOST:PORT.
// One simulator per COM number: a second one would take the first one's link.
bool TakeNumber(int port) {
  // The lock belongs to the open file, not to its name: the kernel releases it when the process
  // ends, even by a kill, so a lock file left in the folder does not block the next start. LOCK_NB
  // makes a second simulator fail at once instead of waiting.
  const std::string folder = settings::PortsFolder();
  ::mkdir(settings::ConfigFolder().c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  const std::string path = folder + "/.COM" + std::to_string(port) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);  // held until the end
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  std::fprintf(stderr, "gimbal-sim: COM%d is served by another simulator\n", port);
  return false;
}

// Removes the link only while it still names our line.
void DropLink(const std::string& link, const std::string& target) {
  char named[4096];
  // readlink does not end the text with a zero, so the string is built from the returned length. A
  // link that another program has since pointed elsewhere is left alone.
  const ssize_t n = ::readlink(link.c_str(), named, sizeof named - 1);
  if (n > 0 && std::string(named, static_cast<std::size_t>(n)) == target) ::unlink(link.c_str());
}

// The network counterpart of main's loop, with a client that comes and goes while the simulator's
// state stays: the angles, drift and settings left by one client are what the next one finds.
int Listen(const Options& o) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* where = nullptr;
  if (::getaddrinfo(o.listenHost.c_str(), o.listenPort.c_str(), &hints, &where) != 0 || !where) {
    // getaddrinfo returns its own error codes and need not set errno, so perror could name an
    // unrelated reason here.
    std::fprintf(stderr, "gimbal-sim: cannot listen on %s:%s\n", o.listenHost.c_str(), o.listenPort.c_str());
    return 1;
  }
  const int listener = ::socket(where->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listener < 0 || ::bind(listener, where->ai_addr, where->ai_addrlen) != 0 || ::listen(listener, 4) != 0) {
    std::perror("gimbal-sim: listen");
    return 1;
  }
  ::freeaddrinfo(where);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  char port[NI_MAXSERV] = "";
  ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, nullptr, 0, port, sizeof port, NI_NUMERICSERV);  // port 0: the one given
  // An IPv6 address needs its brackets back in the URL, or its last colon could not be told from
  // the one before the port.
  const bool v6 = o.listenHost.find(':') != std::string::npos;
  const std::string url = "tcp://" + (v6 ? "[" + o.listenHost + "]" : o.listenHost) + ":" + port;
  const std::string link = zelk::lines::LinkPort(settings::PortsFolder(), o.port, url);
  std::printf("gimbal-sim: COM%d -> %s\n", o.port, url.c_str());
  std::fflush(stdout);

  Sim sim(o, -1);
  int client = -1;
  auto start = Clock::now();
  char buf[4096];
  while (!g_stop) {
    if (client >= 0 && o.hangUpAfter > 0 && std::chrono::duration<double>(Clock::now() - start).count() >= o.hangUpAfter) {
      std::printf("gimbal-sim: hanging up\n");
      ::close(client);
      client = -1;
      sim.SetLine(-1);
    }
    pollfd fds[2] = {{listener, POLLIN, 0}, {client, POLLIN, 0}};
    // Without a client only the listener is polled, and the second entry's revents stay 0.
    const int rc = ::poll(fds, client >= 0 ? 2 : 1, sim.Wait());
    if (rc > 0 && (fds[0].revents & POLLIN)) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && client >= 0) {
        const char busy[] = "Port already in use\r\n";
        [[maybe_unused]] ssize_t w = ::write(fd, busy, sizeof busy - 1);
        ::close(fd);
      } else if (fd >= 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client = fd;
        sim.SetLine(fd);
        // The hang-up time counts anew for each client.
        start = Clock::now();
      }
    }
    // A client accepted just above was not in this poll, so its revents are 0 and its first bytes
    // are read in the next round.
    if (client >= 0 && rc > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      // Moves the mount at the old speeds up to now, before Feed applies new ones; otherwise a new
      // speed would also count for the time already passed.
      sim.Tick();
      if (n > 0) {
        sim.Feed(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(client);  // the panel has closed the port: wait for the next
        client = -1;
        sim.SetLine(-1);
      }
    }
    // Sends what Feed has just queued, so a reply without delay leaves in the same round.
    sim.Tick();
    if (g_truth) {
      g_truth = 0;
      sim.SayTruth();
    }
  }
  if (client >= 0) ::close(client);
  ::close(listener);
  if (!link.empty()) DropLink(link, url);
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  Options o;
  // Looked for before anything is parsed, so --help works anywhere on the line, even beside a
  // faulty option.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(argv[0], stdout);
      return 0;
    }
  }
  if (!Parse(argc, argv, o)) {
    Usage(argv[0]);
    return 2;
  }
  if (!TakeNumber(o.port)) return 1;
  std::signal(SIGPIPE, SIG_IGN);  // a client that went away is a failed write, not an end
  // Zeroed flags mean no SA_RESTART: a signal ends a waiting poll early and the loop sees its flag
  // straight away. One that lands just before the poll is noticed after at most the timeout.
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = 1; };
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  struct sigaction truth {};
  truth.sa_handler = [](int) { g_truth = 1; };
  ::sigaction(SIGUSR1, &truth, nullptr);
  struct sigaction go {};
  go.sa_handler = [](int) { g_target = 1; };
  ::sigaction(SIGUSR2, &go, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  // Returns before the target and the video server are made, so with --listen neither exists and
  // SIGUSR1 prints only the camera's angle.
  if (!o.listenPort.empty()) return Listen(o);
  zelk::lines::PtyPair line;
  if (!zelk::lines::OpenRawPty(line)) {
    std::perror("openpty");
    return 1;
  }
  // The panel refuses a line that another process holds open: only the panel opens
  // the terminal side. The settings stay with the pair while the master is open.
  ::close(line.slave);
  const int master = line.master;
  const char* name = line.device.c_str();
  const std::string link = zelk::lines::LinkPort(settings::PortsFolder(), o.port, line.device);
  if (link.empty()) {
    std::perror("ports folder");
    return 1;
  }
  std::printf("gimbal-sim: COM%d -> %s\n", o.port, name);
  std::fflush(stdout);

  Sim sim(o, master);
  // Declared before the video server, which keeps a pointer to it: locals are destroyed in reverse
  // order, so the server goes first.
  Target target(o.target);
  std::unique_ptr<VideoServer> video;
  if (o.video) {
    video = std::make_unique<VideoServer>();
    video->SetTarget(&target);
    if (!video->Start(o.videoOptions)) return 1;
    std::printf("gimbal-sim: video at %s\n", video->Url().c_str());
    std::fflush(stdout);
  }
  const auto start = Clock::now();
  char buf[4096];
  while (!g_stop) {
    if (o.hangUpAfter > 0 && std::chrono::duration<double>(Clock::now() - start).count() >= o.hangUpAfter) {
      std::printf("gimbal-sim: hanging up\n");
      break;
    }
    pollfd fd{master, POLLIN, 0};
    // The camera follows the mount smoothly: its view is brought up to date often.
    const int rc = ::poll(&fd, 1, video ? std::min(sim.Wait(), 10) : sim.Wait());
    // A hang-up with bytes still waiting is not treated as one yet: they are read first.
    bool nobodyThere = rc > 0 && (fd.revents & POLLHUP) && !(fd.revents & POLLIN);
    if (rc > 0 && (fd.revents & POLLIN)) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      sim.Tick();  // the angles up to this moment, at the speeds before these frames
      if (n > 0) sim.Feed(buf, static_cast<std::size_t>(n));
      // On Linux, reading the master fails with EIO once no process has the terminal side open.
      if (n < 0 && errno == EIO) nobodyThere = true;
    }
    // Nobody has the line open: the master reports a hang-up until the panel opens
    // it again. Look again shortly.
    if (nobodyThere) ::poll(nullptr, 0, std::min(sim.Wait(), 20));
    sim.Tick();
    if (video) video->SetView(sim.TheMount().Seen(Mount::Pan), sim.TheMount().Seen(Mount::Tilt), sim.Now().zoom);
    if (g_target) {
      g_target = 0;
      target.Signal(Clock::now());
    }
    if (g_truth) {
      g_truth = 0;
      sim.SayTruth(&target);
    }
  }
  DropLink(link, line.device);
  ::close(master);
  std::fflush(stdout);
  return 0;
}
