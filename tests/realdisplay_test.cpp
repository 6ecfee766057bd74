// The real ZELK program on a real X server (Xvfb) with a window manager (openbox),
// driven by pointer and keyboard events injected through XTest at the screen
// positions of its controls, with every byte read at the far end of its line. The
// events pass through the X server, the window manager, Qt's double-click detection,
// popups and grabs, as they do in the field.
#include "Panel.h"
#include "Pki.h"
#include "Reply.h"
#include "ReviewWindow.h"
#include "Ser2net.h"
#include "Matroska.h"
#include "KillPid.h"
#include "SimWithVideo.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <functional>
#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- the display server and the window manager

pid_t g_xvfb = 0, g_openbox = 0;

pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    ::_exit(127);
  }
  return pid;
}

void StopDisplay() {
  for (pid_t p : {g_openbox, g_xvfb}) {
    if (p <= 0) continue;
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
}

// Starts Xvfb and openbox and points DISPLAY at them. A missing server is a failure.
void StartDisplay() {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::exit(2);
  g_xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  ::close(pipeFds[1]);
  std::string number;
  pollfd p{pipeFds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 15000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipeFds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    StopDisplay();
    std::exit(2);
  }
  const std::string display = ":" + number;
  ::setenv("DISPLAY", display.c_str(), 1);
  g_openbox = Spawn({"openbox", "--sm-disable"});
  Display* dpy = XOpenDisplay(display.c_str());
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  for (int i = 0; i < 300; ++i) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data);
    if (data) XFree(data);
    if (n == 1) {
      XCloseDisplay(dpy);
      return;
    }
    ::usleep(20000);
  }
  std::fprintf(stderr, "openbox did not start\n");
  StopDisplay();
  std::exit(2);
}

// ---- X helpers

struct X {
  Display* dpy = XOpenDisplay(nullptr);
  ~X() { XCloseDisplay(dpy); }

  std::vector<unsigned long> Property(Window w, const char* name, Atom type) const {
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 64, False, type, &actual, &format, &n, &after, &data) ==
            Success && data && format == 32) {
      const auto* v = reinterpret_cast<const unsigned long*>(data);
      out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
  }

  QString Title(Window w) const {
    Atom actual;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    QString title;
    XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                       XInternAtom(dpy, "UTF8_STRING", False), &actual, &format, &n, &after, &data);
    if (data) title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(n));
    if (data) XFree(data);
    return title;
  }

  // Viewable top-level windows of the process.
  std::vector<Window> WindowsOf(pid_t pid) const {
    std::vector<Window> found;
    std::function<void(Window)> walk = [&](Window w) {
      const auto p = Property(w, "_NET_WM_PID", XA_CARDINAL);
      XWindowAttributes a{};
      if (!p.empty() && static_cast<pid_t>(p[0]) == pid && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) {
        found.push_back(w);
        return;
      }
      Window root, parent, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
      for (unsigned i = 0; i < n; ++i) walk(children[i]);
      if (children) XFree(children);
    };
    walk(DefaultRootWindow(dpy));
    return found;
  }

  QRect ClientRect(Window w) const {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    return QRect(x, y, a.width, a.height);
  }

  // left, right, top, bottom
  std::vector<unsigned long> FrameExtents(Window w) const { return Property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL); }

  // Whether the window manager stacks a above b (_NET_CLIENT_LIST_STACKING runs from
  // the bottom up).
  bool StackedAbove(Window a, Window b) const {
    const auto stack = Property(DefaultRootWindow(dpy), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const auto ia = std::find(stack.begin(), stack.end(), a), ib = std::find(stack.begin(), stack.end(), b);
    return ia != stack.end() && ib != stack.end() && ia > ib;
  }

  Window Active() const {
    const auto v = Property(DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? 0 : v[0];
  }

  void MoveTo(QPoint p) {
    XTestFakeMotionEvent(dpy, -1, p.x(), p.y(), 0);
    XFlush(dpy);
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(dpy, button, down, 0);
    XFlush(dpy);
  }
  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
    XFlush(dpy);
  }
  void Tap(KeySym sym, KeySym modifier = NoSymbol) {
    if (modifier != NoSymbol) Key(modifier, true);
    Key(sym, true);
    Key(sym, false);
    if (modifier != NoSymbol) Key(modifier, false);
  }
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) {
      const char s[2] = {*c, 0};
      Tap(XStringToKeysym(s));
    }
  }

  // A digest of what is on the screen in `r` (root coordinates): the same while the
  // picture stands still.
  QByteArray Pixels(QRect r) const {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.x(), r.y(), static_cast<unsigned>(r.width()),
                              static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    if (!image) return {};
    QByteArray out;
    for (int y = 0; y < r.height(); y += 2)
      for (int x = 0; x < r.width(); x += 2) {
        const unsigned long px = XGetPixel(image, x, y);
        out.append(reinterpret_cast<const char*>(&px), 3);
      }
    XDestroyImage(image);
    return out;
  }
  // The share (0…1) of `r`'s pixels that are light (a box's or a menu's face, not the
  // picture's sky, not black).
  double LightShare(QRect r) const {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.x(), r.y(), static_cast<unsigned>(r.width()),
                              static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
    if (!image) return 0;
    int light = 0, all = 0;
    for (int y = 0; y < r.height(); y += 3)
      for (int x = 0; x < r.width(); x += 3) {
        const unsigned long px = XGetPixel(image, x, y);
        light += ((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff) > 600;
        ++all;
      }
    XDestroyImage(image);
    return all ? double(light) / all : 0;
  }
  // A pixel's brightness (0…255), its channels averaged.
  int Gray(QPoint p) const {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), p.x(), p.y(), 1, 1, AllPlanes, ZPixmap);
    if (!image) return -1;
    const unsigned long px = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<int>(((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff)) / 3;
  }
  // Closed as its title bar's close button does: through the window manager.
  void Close(Window w) { AskWindowManager(w, "_NET_CLOSE_WINDOW", CurrentTime, 2); }

  // Another program's window, made active through the window manager.
  Window OtherWindow() {
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 700, 600, 200, 150, 0, 0, 0xFFFFFF);
    XStoreName(dpy, w, "other");
    XMapWindow(dpy, w);
    XFlush(dpy);
    return w;
  }
  // From a pager (2): the window manager does as asked.
  void Activate(Window w) { AskWindowManager(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime); }

  void AskWindowManager(Window w, const char* what, long first, long second) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, what, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    e.xclient.data.l[1] = second;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
  }
};

void Pause(int ms) { QTest::qWait(ms); }

unsigned LineRate(int fd) {
  struct termios2 tio {};
  ::ioctl(fd, TCGETS2, &tio);
  return tio.c_ospeed;
}

// A child of the panel's by its program's name (zelk-line, zelk-video), or 0.
pid_t ChildOf(pid_t panel, const char* name) {
  const QByteArray comm = QByteArray("(") + name + ")";
  for (const QFileInfo& f : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(f.filePath() + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (text.contains(comm) && rest.value(1).toInt() == panel) return f.fileName().toInt();
  }
  return 0;
}

// Whether the panel has the device open: its line's own process does. That process is
// not dumpable: where its descriptors cannot be read (not root), the device says it is
// held (a tty held exclusively refuses anyone else but root).
bool Holds(pid_t panel, const QString& device) {
  const pid_t line = ChildOf(panel, "zelk-line");
  if (line <= 0) return false;
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(line));
  if (!fds.isReadable()) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EBUSY;
  }
  for (const QFileInfo& f : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
    if (f.symLinkTarget() == device) return true;
  return false;
}

std::unique_ptr<ScriptedPrompter> g_prompter;
std::unique_ptr<GimbalSession> g_session;
std::unique_ptr<CZELKDlg> g_layout;  // never shown: the same template, the same font

// The real program beside its line, COM1 (and more lines, COM2 on), in a private
// config folder.
class Zelk {
 public:
  // `beforeStart`: what the program must find at its start (a link, a server), given
  // this, its lines made.
  explicit Zelk(int lines = 1, const QStringList& arguments = {}, const std::function<void(Zelk&)>& beforeStart = {})
      : m_line(1, Pty::SlaveSide::Released) {
    for (int n = 2; n <= lines; ++n) m_more.push_back(std::make_unique<Pty>(n, Pty::SlaveSide::Released));
    if (beforeStart) beforeStart(*this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.Folder());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // ZELK_UNDER_TEST runs these cases against another build of the program.
    m_process.start(qEnvironmentVariable("ZELK_UNDER_TEST", QStringLiteral(ZELK_EXE)), arguments);
    if (!m_process.waitForStarted()) qFatal("ZELK did not start");
    // Mapped, framed by the window manager, active, and settled at its size.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      // The main window is the one without a dash in its title (a video view has one).
      for (Window w : m_x.WindowsOf(Pid()))
        if (!m_x.Title(w).contains(QStringLiteral(" — ")) && !m_x.FrameExtents(w).empty() &&
            (arguments.isEmpty() ? m_x.Active() == w : true))
          m_window = w;
      if (m_window) break;
      Pause(20);
    }
    if (!m_window) qFatal("the ZELK window did not come up");
    Pause(1200);  // the window takes the frame off its limits once it knows it
  }
  ~Zelk() {
    // A test that failed mid-press leaves no button held for the next one's clicks.
    m_x.Button(1, false);
    if (m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(3000);
    }
  }

  pid_t Pid() const { return static_cast<pid_t>(m_process.processId()); }
  Pty& Line() { return m_line; }
  Pty& Line(int n) { return n == 1 ? m_line : *m_more.at(static_cast<std::size_t>(n - 2)); }
  X& Xs() { return m_x; }
  Window Main() const { return m_window; }
  // The video view showing `url`, once it is up.
  Window View(const QString& url) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      for (Window w : m_x.WindowsOf(Pid()))
        if (m_x.Title(w).contains(url)) return w;
      Pause(20);
    }
    return 0;
  }
  QProcess& Process() { return m_process; }

  // Screen positions of a control: its centre, moved by (dx, dy).
  QPoint At(int id, int dx = 0, int dy = 0) const { return Origin() + Layout().Control(id)->geometry().center() + QPoint(dx, dy); }
  QRect Rect(int id) const { return Layout().Control(id)->geometry().translated(Origin()); }
  QPoint Origin() const { return m_x.ClientRect(m_window).topLeft(); }
  QPoint FreeSpace() const { return Origin() + QPoint(424, 100); }

  void Click(QPoint p, unsigned button = 1) {
    m_x.MoveTo(p);
    m_x.Button(button, true);
    m_x.Button(button, false);
  }
  void Press(QPoint p) {
    m_x.MoveTo(p);
    m_x.Button(1, true);
  }
  void Release() { m_x.Button(1, false); }

  void OpenPort() {
    Click(At(IDC_OPEN_PORT));
    QTRY_VERIFY(Holds(Pid(), m_line.DevicePath()));
  }
  // Text typed into an edit field or the edit part of a list, replacing what it held.
  void TypeInto(QPoint p, const char* text) {
    QTRY_COMPARE(m_x.Active(), m_window);  // keys go to the active window
    Click(p);
    Pause(200);  // the field has the focus before the keys come (a sanitizer build is slow)
    m_x.Tap(XK_a, XK_Control_L);
    m_x.Type(text);
    Pause(200);
  }
  // Boxes and dialogs: the titled windows besides the main one.
  int Boxes() const {
    int n = 0;
    for (Window w : m_x.WindowsOf(Pid())) n += w != m_window && !m_x.Title(w).isEmpty();
    return n;
  }
  QString Titles() const {
    QStringList titles;
    for (Window w : m_x.WindowsOf(Pid())) titles << m_x.Title(w);
    return titles.join(QStringLiteral(" | "));
  }
  // Every other window: boxes, menus, popups.
  int OtherWindows() const { return static_cast<int>(m_x.WindowsOf(Pid()).size()) - 1; }
  // The bottom edge of the frame, dragged by dy.
  void DragBottomEdge(int dy) {
    const QRect client = m_x.ClientRect(m_window);
    const auto ext = m_x.FrameExtents(m_window);
    const QPoint edge(client.center().x(), client.bottom() + 1 + static_cast<int>(ext.at(3)) / 2);
    m_x.MoveTo(edge);
    m_x.Button(1, true);
    for (int step = 1; step <= 10; ++step) {
      m_x.MoveTo(edge + QPoint(0, dy * step / 10));
      Pause(20);
    }
    m_x.Button(1, false);
    Pause(300);
  }
  QSize OuterSize() const {
    const QRect client = m_x.ClientRect(m_window);
    const auto e = m_x.FrameExtents(m_window);
    return QSize(client.width() + int(e.at(0) + e.at(1)), client.height() + int(e.at(2) + e.at(3)));
  }

  static const CZELKDlg& Layout() { return *g_layout; }
  QString ConfigFolder() const { return m_config.Folder(); }

 private:
  TempConfig m_config;
  Pty m_line;
  std::vector<std::unique_ptr<Pty>> m_more;
  X m_x;
  QProcess m_process;
  Window m_window = 0;
};

const QString kRead = QStringLiteral("#qjUG5rDRV00000");

// The simulator's camera on a port of its own; killed and started again on the same.
class VideoSim {
 public:
  VideoSim() : m_port(FreePort()) { Start(); }
  // Its line as COM<line> in a program's config folder, for that program to open.
  // `more`: the simulator's further options (a moving target).
  VideoSim(int videoPort, const QString& configFolder, int line, const QStringList& more = {}) : m_port(videoPort), m_line(line), m_more(more) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
    m_sim.setProcessEnvironment(env);
    Start();
  }
  ~VideoSim() { Kill(); }
  void Start() {
    m_sim.start(QStringLiteral(GIMBAL_SIM), QStringList{QStringLiteral("--port"), QString::number(m_line), QStringLiteral("--quiet"),
                                                        QStringLiteral("--video-port"), QString::number(m_port)} + m_more);
    QVERIFY(m_sim.waitForStarted());
    QVERIFY(AwaitServing(m_sim, m_port));
  }
  void Kill() {
    m_sim.kill();
    m_sim.waitForFinished();
  }
  QString Url() const { return QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(m_port); }
  // The camera's true pan, as the simulator says on SIGUSR1.
  double TruePan() {
    double pan = NAN, tilt = NAN;
    ReadTruth(m_sim, pan, tilt);
    return pan;
  }
  // The camera's and the target's true pan; false when the simulator does not say.
  bool TruePans(double& camera, double& target) {
    double tilt = 0, zoom = 0;
    return std::sscanf(ReadTruthLine(m_sim).constData(), "truth pan %lf tilt %lf zoom %lf target %lf", &camera, &tilt, &zoom, &target) == 4;
  }
  // The pan and tilt speeds the mount was last sent; false when the simulator does not say.
  bool SpeedsSent(int& pan, int& tilt) {
    return std::sscanf(ReadTruthLine(m_sim).constData(), "truth pan %*f tilt %*f zoom %*f target %*f %*f speeds %d %d", &pan, &tilt) == 2;
  }

 private:
  int m_port;
  int m_line = 71;
  QStringList m_more;
  QProcess m_sim;
};

// Whether the picture in a view moves: the simulator's time stamp, along the top of the
// picture, changes every frame; the status line below it is left out.
bool Moving(const X& x, const QRect& view) {
  const QRect top(view.x(), view.y(), view.width(), view.height() * 45 / 100);
  const QByteArray before = x.Pixels(top);
  Pause(300);
  return x.Pixels(top) != before;
}

// The panel's video helper.
pid_t HelperOf(pid_t panel) { return ChildOf(panel, "zelk-video"); }

}  // namespace

class RealDisplayTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    g_prompter = std::make_unique<ScriptedPrompter>();
    g_session = std::make_unique<GimbalSession>(TestPort(), TestTraffic());
    g_layout = std::make_unique<CZELKDlg>(*g_prompter, *g_session);
  }
  void cleanupTestCase() {
    g_layout.reset();
    g_session.reset();
    g_prompter.reset();
  }

  void aPressRightAfterAClickOnAnotherControlStillPresses_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>("firstIsFreeSpace");  // just right of the first control
    QTest::addColumn<int>("then");
    QTest::addColumn<QStringList>("frames");
    QTest::addRow("回中 then 右") << int(IDC_CENTRE) << false << int(IDC_RIGHT)
                                 << QStringList{"#QJUG2wPTZ05", "#QJUG2wGSY32", "#QJUG2wGSY00"};
    QTest::addRow("校漂保存 then 校漂+") << int(IDC_DRIFT_SAVE) << false << int(IDC_DRIFT_PLUS)
                                        << QStringList{"#qjUG5rDRV10000", kRead, kRead};
    QTest::addRow("free space then 右") << int(IDC_RIGHT) << true << int(IDC_RIGHT)
                                       << QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"};
  }
  void aPressRightAfterAClickOnAnotherControlStillPresses() {
    QFETCH(int, first);
    QFETCH(bool, firstIsFreeSpace);
    QFETCH(int, then);
    QFETCH(QStringList, frames);
    Zelk z;
    z.OpenPort();
    const QRect firstRect = z.Rect(first), thenRect = z.Rect(then);
    // Right edge of the first control (or just beyond it), then the left edge of the
    // touching one (or just inside the same one): a few pixels apart, 80 ms later.
    const QPoint a = firstIsFreeSpace ? QPoint(firstRect.right() + 3, firstRect.center().y())
                                      : QPoint(firstRect.right() - 1, firstRect.center().y());
    const QPoint b = firstIsFreeSpace ? QPoint(thenRect.right() - 1, thenRect.center().y())
                                      : QPoint(thenRect.left() + 1, thenRect.center().y());
    z.Click(a);
    QThread::msleep(80);
    z.Press(b);
    Pause(150);
    z.Release();
    QCOMPARE(z.Line().TakeAll(300), frames);
  }

  void aRealDoubleAndTripleClickOnOneHoldButton() {
    Zelk z;
    z.OpenPort();
    const QPoint up = z.At(IDC_UP);
    z.Click(up);
    z.Click(up);
    QCOMPARE(z.Line().TakeAll(300), (QStringList{"#QJUG2wGSPCE", "#QJUG2wPTZ00", "#QJUG2wPTZ00"}));
    Pause(800);  // well past the double-click time
    z.Click(up);
    z.Click(up);
    z.Click(up);
    QCOMPARE(z.Line().TakeAll(300),
             (QStringList{"#QJUG2wGSPCE", "#QJUG2wPTZ00", "#QJUG2wPTZ00", "#QJUG2wGSPCE", "#QJUG2wPTZ00"}));
  }

  void aHoldInterruptedByTheContextMenuEndsOnce() {
    Zelk z;
    z.OpenPort();
    z.Press(z.At(IDC_UP));
    QCOMPARE(z.Line().TakeFrames(1), QStringList{"#QJUG2wGSPCE"});
    z.Xs().MoveTo(z.FreeSpace());
    Pause(50);
    z.Click(z.FreeSpace(), 3);  // the window's menu opens and takes the mouse
    QCOMPARE(z.Line().TakeFrames(1, 2000), QStringList{"#QJUG2wPTZ00"});
    QTRY_COMPARE(z.OtherWindows(), 1);  // the menu
    z.Xs().Tap(XK_Escape);
    z.Release();
    QVERIFY(z.Line().TakeAll(300).isEmpty());

    // 校漂+ with polling on: the repeats stop with the menu, not on a later release.
    z.Click(z.At(IDC_DRIFT_POLLING));
    z.Press(z.At(IDC_DRIFT_PLUS));
    Pause(900);  // two repeat ticks: reads at 600 and 800 ms
    z.Xs().MoveTo(z.FreeSpace());
    z.Click(z.FreeSpace(), 3);
    Pause(100);
    z.Line().TakeAll(50);
    QTest::qWait(1100);
    const QStringList after = z.Line().TakeAll(50);
    QVERIFY2(after.count(kRead) <= 1, qPrintable(after.join(' ')));  // the poll's read only
    z.Xs().Tap(XK_Escape);
    z.Release();
  }

  // The gamepad's entry in the real menu, chosen by its mnemonic: steering off, and the
  // choice in zelk.conf.
  void theGamepadEntryTurnsSteeringOff() {
    Zelk z;
    z.Xs().MoveTo(z.FreeSpace());
    Pause(50);
    z.Click(z.FreeSpace(), 3);
    QTRY_COMPARE(z.OtherWindows(), 1);  // the menu
    z.Xs().Tap(XK_g);
    QTRY_COMPARE(z.OtherWindows(), 0);
    QFile conf(z.ConfigFolder() + QStringLiteral("/zelk/zelk.conf"));
    QTRY_VERIFY(conf.exists());
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QCOMPARE(conf.readAll(), QByteArray("[gamepad]\nenabled = off\n"));
  }

  void aHoldWhileAnotherWindowIsActivated() {
    Zelk z;
    z.OpenPort();
    const Window other = z.Xs().OtherWindow();
    Pause(200);
    z.Xs().Activate(z.Main());
    QTRY_COMPARE(z.Xs().Active(), z.Main());
    z.Press(z.At(IDC_LEFT));
    QCOMPARE(z.Line().TakeFrames(1), QStringList{"#QJUG2wGSYCE"});
    z.Xs().Activate(other);
    QCOMPARE(z.Line().TakeFrames(1, 2000), QStringList{"#QJUG2wGSY00"});
    z.Release();
    QVERIFY(z.Line().TakeAll(300).isEmpty());
    XDestroyWindow(z.Xs().dpy, other);
  }

  void enterInTheBaudListIsTheWindowsEnter() {
    {
      // Port open at 115200, no number in 1017: one message, no reopen at 9600.
      Zelk z;
      z.OpenPort();
      z.DragBottomEdge(400);
      z.TypeInto(z.At(IDC_THRESHOLD), "x");
      const QRect baud = z.Rect(IDC_BAUD_LIST);
      z.TypeInto(QPoint(baud.left() + 8, baud.top() + 10), "9600");
      z.Xs().Tap(XK_Return);
      Pause(500);
      QCOMPARE(z.Boxes(), 1);
      QCOMPARE(LineRate(z.Line().Master()), 115200u);
      QCOMPARE(z.Process().state(), QProcess::Running);
      z.Xs().Tap(XK_Return);  // closes the message
      QTRY_COMPARE(z.Boxes(), 0);
      QCOMPARE(z.Process().state(), QProcess::Running);
    }
    {
      // Port closed, 1017 good: the window ends, and the port was never opened.
      Zelk z;
      const unsigned before = LineRate(z.Line().Master());
      const QRect baud = z.Rect(IDC_BAUD_LIST);
      z.TypeInto(QPoint(baud.left() + 8, baud.top() + 10), "9600");
      z.Xs().Tap(XK_Return);
      QVERIFY(z.Process().waitForFinished(5000));
      QCOMPARE(z.Process().exitStatus(), QProcess::NormalExit);
      QCOMPARE(z.Process().exitCode(), 0);
      QCOMPARE(LineRate(z.Line().Master()), before);
      QVERIFY(z.Line().TakeAll(100).isEmpty());
    }
  }

  void aTypedRateIsTakenAsTyped_data() {
    QTest::addColumn<QByteArray>("typed");
    for (const char* typed : {"1920", "4", "9600"}) QTest::addRow("%s", typed) << QByteArray(typed);
  }
  void aTypedRateIsTakenAsTyped() {
    QFETCH(QByteArray, typed);
    Zelk z;
    const QRect baud = z.Rect(IDC_BAUD_LIST);
    z.TypeInto(QPoint(baud.left() + 8, baud.top() + 10), typed.constData());
    z.OpenPort();
    QTRY_COMPARE(LineRate(z.Line().Master()), typed.toUInt());  // set just after the open
  }

  void theLinksBoxLeavesThePanelWorking() {
    Zelk z(2);
    Pty& second = z.Line(2);  // COM2, second in the list
    z.OpenPort();
    QTRY_COMPARE(LineRate(z.Line().Master()), 115200u);  // the open has set the line up
    z.Line().CloseMaster();  // the far end hangs up: the link's box
    QTRY_VERIFY2(z.Boxes() == 1, qPrintable(z.Titles()));
    // The box is up; choose COM2 in the port list and move the gimbal on it.
    z.Click(z.At(IDC_PORT_LIST));
    QTRY_COMPARE(z.OtherWindows(), 2);  // the box and the list's popup
    z.Xs().Tap(XK_Down);
    z.Xs().Tap(XK_Return);
    QTRY_VERIFY(Holds(z.Pid(), second.DevicePath()));
    z.Press(z.At(IDC_RIGHT));
    Pause(100);
    z.Release();
    QCOMPARE(second.TakeFrames(2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
    QVERIFY2(z.Boxes() == 1, qPrintable(z.Titles()));  // still up, and nothing waited for it
  }

  // A box comes up above the panel, not beneath it, and the panel keeps working.
  void aBoxComesUpOnTopOfThePanel() {
    Zelk z;
    z.OpenPort();
    QTRY_COMPARE(LineRate(z.Line().Master()), 115200u);
    z.Line().CloseMaster();  // the far end hangs up: the link's box
    QTRY_VERIFY2(z.Boxes() == 1, qPrintable(z.Titles()));
    Window box = 0;
    for (Window w : z.Xs().WindowsOf(z.Pid()))
      if (w != z.Main()) box = w;
    QTRY_VERIFY(z.Xs().StackedAbove(box, z.Main()));
  }

  void altF4WhileTheDriftValueIsPolled() {
    Zelk z;
    z.OpenPort();
    z.Click(z.At(IDC_DRIFT_POLLING));
    QCOMPARE(z.Line().TakeFrames(1, 3000), QStringList{kRead});
    z.Xs().Tap(XK_F4, XK_Alt_L);
    QVERIFY(z.Process().waitForFinished(5000));
    QCOMPARE(z.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(z.Process().exitCode(), 0);
    z.Line().TakeAll(50);
    QTest::qWait(1500);  // a poll would have come by now
    QVERIFY(z.Line().TakeAll(50).isEmpty());
  }

  void escEndsTheProgramNormally() {
    // The dialog ends with IDCANCEL, the static objects go, and the port is closed.
    Zelk z;
    z.OpenPort();
    z.Xs().Tap(XK_Escape);
    QVERIFY(z.Process().waitForFinished(5000));
    QCOMPARE(z.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(z.Process().exitCode(), 0);
    QVERIFY(z.Line().TakeAll(100).isEmpty());
  }

  void aSignalDuringAHoldReleasesItAndEndsNormally() {
    // A logout or a service manager ends the panel with SIGTERM while the operator holds
    // 右: the gimbal is stopped and the program ends with 0.
    Zelk z;
    z.OpenPort();
    z.Press(z.At(IDC_RIGHT));
    QCOMPARE(z.Line().TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    ::kill(z.Pid(), SIGTERM);
    QCOMPARE(z.Line().TakeFrames(1), QStringList{"#QJUG2wGSY00"});
    QVERIFY(z.Process().waitForFinished(5000));
    z.Release();
    QCOMPARE(z.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(z.Process().exitCode(), 0);
    { const QStringList rest = z.Line().TakeAll(100); QVERIFY2(rest.isEmpty(), qPrintable(rest.join(QLatin1Char(' ')))); }
  }

  // The program ends mid-hold while its device server is frozen: the stop it wrote waits
  // in the server's kernel, and the connection's orderly end is waited for before the
  // process goes, so the server forwards the stop when it wakes.
  void theEndWithTheServerFrozenStillStops_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<bool>("signal");
    QTest::addRow("raw, SIGTERM") << false << true;
    QTest::addRow("rfc2217, the close box") << true << false;
  }
  void theEndWithTheServerFrozenStillStops() {
    QFETCH(bool, rfc2217);
    QFETCH(bool, signal);
    Zelk z;
    Ser2net server(z.Line().DevicePath(), rfc2217);
    QVERIFY(QFile::link(server.Url(rfc2217), z.ConfigFolder() + QStringLiteral("/zelk/ports/COM2")));
    z.Click(z.At(IDC_REFRESH_PORTS));
    Pause(300);
    z.Click(z.At(IDC_PORT_LIST));
    Pause(300);
    z.Xs().Tap(XK_Down);
    z.Xs().Tap(XK_Return);  // a port chosen from the list opens
    Pause(1000);
    z.Press(z.At(IDC_RIGHT));
    QCOMPARE(z.Line().TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    server.Freeze(true);
    if (signal) ::kill(z.Pid(), SIGTERM);
    else z.Xs().Close(z.Main());
    QVERIFY(z.Process().waitForFinished(15000));
    z.Release();
    QCOMPARE(z.Process().exitCode(), 0);
    server.Freeze(false);
    QCOMPARE(z.Line().TakeFrames(1, 3000), QStringList{"#QJUG2wGSY00"});
    QVERIFY(z.Line().TakeAll(300).isEmpty());
  }

  // The panel's process ends, however it ends, or stands still, mid-hold: the line's own
  // process writes the stop (its channel ended, or the hold no longer renewed), once.
  // Every way on the tty; through a device server, an end and a standing still.
  void theGimbalStopsWhenThePanelGoesOrStands_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("link");
    for (const char* how : {"SIGKILL", "SIGSEGV", "SIGXCPU by a limit", "SIGSTOP for 2 s"}) QTest::addRow("%s, tty", how) << how << "tty";
    QTest::addRow("SIGKILL, ser2net raw") << "SIGKILL" << "ser2net raw";
    QTest::addRow("SIGKILL, ser2net rfc2217") << "SIGKILL" << "ser2net rfc2217";
    QTest::addRow("SIGSTOP for 2 s, ser2net rfc2217") << "SIGSTOP for 2 s" << "ser2net rfc2217";
    QTest::addRow("SIGKILL, ser2net rfc2217 in TLS") << "SIGKILL" << "ser2net rfc2217 tls";
  }
  void theGimbalStopsWhenThePanelGoesOrStands() {
    QFETCH(QString, how);
    QFETCH(QString, link);
    // A server on COM1's far end, linked as COM40 and opened at start.
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<Pki> pki;
    const bool rfc2217 = link.contains(QLatin1String("rfc2217")), tls = link.endsWith(QLatin1String("tls"));
    const auto serve = [&](Zelk& z) {
      if (tls) {
        pki = std::make_unique<Pki>();
        WriteSettings(TlsSettings(*pki, false));
      }
      server = std::make_unique<Ser2net>(z.Line().DevicePath(), rfc2217, tls ? pki->Server(QStringLiteral("server")) : QString());
      LinkUrl(40, server->Url(rfc2217, tls));
    };
    Zelk z(1, link == "tty" ? QStringList() : QStringList{QStringLiteral("--port"), QStringLiteral("COM40")},
           link == "tty" ? std::function<void(Zelk&)>() : serve);
    if (link == "tty") {
      z.OpenPort();
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(z.Xs().Active(), z.Main(), 10000);
      QTest::qWait(1000);  // connected meanwhile
    }
    z.Press(z.At(IDC_RIGHT));
    QCOMPARE(z.Line().TakeFrames(1, 5000), QStringList{"#QJUG2wGSY32"});
    QElapsedTimer t;
    t.start();
    if (how == "SIGKILL") ::kill(z.Pid(), SIGKILL);
    if (how == "SIGSEGV") ::kill(z.Pid(), SIGSEGV);
    if (how == "SIGXCPU by a limit") {
      // As a decoder taken over once set it: a second of CPU, spent on a flood of replies.
      // One reply a write, unpaced: the panel answers each block it is handed once, so
      // a block of many replies costs it little and a second would take long to spend.
      const rlimit cpu{1, RLIM_INFINITY};
      QCOMPARE(::prlimit(z.Pid(), RLIMIT_CPU, &cpu, nullptr), 0);
      const QByteArray reply = QByteArray::fromStdString(zelk::DriftValueReply(321));
      for (int i = 0; z.Process().state() == QProcess::Running && t.elapsed() < 20000; ++i) {
        z.Line().Offer(reply);
        if (i % 64 == 0) QCoreApplication::processEvents();
      }
      QVERIFY2(z.Process().state() != QProcess::Running, "the limit never ended it");
      qInfo("limit: ended after %lld ms", t.elapsed());
      t.restart();
    }
    if (how == "SIGSTOP for 2 s") {
      ::kill(z.Pid(), SIGSTOP);
      QCOMPARE(z.Line().TakeFrames(1, 2000), QStringList{"#QJUG2wGSY00"});
      const qint64 stoppedAfter = t.elapsed();
      QTest::qWait(static_cast<int>(std::max<qint64>(0, 2000 - t.elapsed())));
      ::kill(z.Pid(), SIGCONT);
      QVERIFY2(stoppedAfter >= 400 && stoppedAfter < 1500, qPrintable(QString::number(stoppedAfter)));
      QTRY_COMPARE_WITH_TIMEOUT(z.Boxes(), 1, 5000);  // said once it runs again
      z.Release();
      QVERIFY(z.Line().TakeAll(500).isEmpty());
      QVERIFY(z.Process().state() == QProcess::Running);
      return;
    }
    QCOMPARE(z.Line().TakeFrames(1, 2000), QStringList{"#QJUG2wGSY00"});
    qInfo("%s: the stop %lld ms after the panel's end", qPrintable(how), t.elapsed());
    z.Release();
    QVERIFY(z.Process().state() == QProcess::NotRunning || z.Process().waitForFinished(5000));
    QVERIFY(z.Line().TakeAll(500).isEmpty());
  }

  // The real program's video view on the simulator's camera: a real drag right on the
  // picture sends pan speed frames, and each way the drag can end sends the one stop.
  void aDragOnThePictureStopsOnce_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("withinMs");
    for (const char* end : {"letting go", "Esc", "the view closed", "the helper killed", "the panel killed"})
      QTest::addRow("%s", end) << end << 1000;
    QTest::addRow("the source killed") << "the source killed" << 4000;  // no picture for 2 s
  }
  void aDragOnThePictureStopsOnce() {
    QFETCH(QString, end);
    QFETCH(int, withinMs);
    VideoSim sim;
    Zelk z(1, {QStringLiteral("--video"), sim.Url()});
    z.OpenPort();
    const Window view = z.View(sim.Url());
    QVERIFY(view);
    const QRect r = z.Xs().ClientRect(view);
    QTRY_VERIFY_WITH_TIMEOUT(Moving(z.Xs(), r), 5000);  // the pictures come
    const QPoint from = r.center();
    z.Press(from);
    Pause(100);
    z.Xs().MoveTo(from + QPoint(r.width() / 8, 0));
    const QStringList moving = z.Line().TakeFrames(1);
    QVERIFY2(moving.value(0).startsWith(QStringLiteral("#QJUG2wGSY")) && moving.value(0) != QStringLiteral("#QJUG2wGSY00"),
             qPrintable(moving.join(' ')));
    if (end == "letting go") z.Release();
    if (end == "Esc") z.Xs().Tap(XK_Escape);
    if (end == "the view closed") z.Xs().Close(view);
    if (end == "the helper killed") QVERIFY(KillPid(HelperOf(z.Pid())));
    if (end == "the panel killed") ::kill(z.Pid(), SIGKILL);
    if (end == "the source killed") sim.Kill();
    // Speed frames that were on their way may still come; then the one stop.
    QStringList frames;
    QElapsedTimer t;
    t.start();
    while (!frames.contains(QStringLiteral("#QJUG2wGSY00")) && t.elapsed() < withinMs) frames += z.Line().TakeAll(50);
    QCOMPARE(frames.count(QStringLiteral("#QJUG2wGSY00")), 1);
    QCOMPARE(frames.last(), QStringLiteral("#QJUG2wGSY00"));
    z.Release();
    QVERIFY(z.Line().TakeAll(300).isEmpty());
    if (end == "the panel killed") return;
    QVERIFY(z.Process().state() == QProcess::Running);
    if (end != "the source killed") return;
    QVERIFY(!Moving(z.Xs(), r));  // the last picture stands
    // The server back: so is the picture.
    sim.Start();
    QTRY_VERIFY_WITH_TIMEOUT(Moving(z.Xs(), r), 12000);
  }

  // The view's arrow keys, as the operator's keyboard gives them: each start has its one
  // stop soon after whatever took the key's release away, and nothing comes after.
  void theViewsKeysEndWhateverTakesTheRelease_data() {
    QTest::addColumn<QString>("way");
    for (const char* way : {"the address field has the focus", "the focus moved mid-hold", "the window deactivated",
                            "a panel button held and let go", "held through auto-repeat"})
      QTest::addRow("%s", way) << way;
  }
  void theViewsKeysEndWhateverTakesTheRelease() {
    QFETCH(QString, way);
    VideoSim sim;
    Zelk z(1, {QStringLiteral("--video"), sim.Url()});
    z.OpenPort();
    const Window view = z.View(sim.Url());
    QVERIFY(view);
    z.Xs().Activate(view);
    QTRY_COMPARE(z.Xs().Active(), view);
    const QRect r = z.Xs().ClientRect(view);
    QTRY_VERIFY_WITH_TIMEOUT(Moving(z.Xs(), r), 5000);
    const QString right = QStringLiteral("#QJUG2wGSY32"), stop = QStringLiteral("#QJUG2wGSY00");
    // The one stop, soon.
    const auto stopsOnce = [&] {
      QElapsedTimer t;
      t.start();
      QCOMPARE(z.Line().TakeFrames(1, 2000), QStringList{stop});
      QVERIFY2(t.elapsed() < 200, qPrintable(QStringLiteral("the stop came %1 ms later").arg(t.elapsed())));
    };
    if (way == "the address field has the focus") {
      z.Click(r.topLeft() + QPoint(40, 15));  // the address field, top left
      Pause(200);
      for (KeySym k : {XK_Up, XK_Down, XK_Right}) {
        z.Xs().Key(k, true);
        Pause(300);
        z.Xs().Key(k, false);
      }
      QVERIFY(z.Line().TakeAll(500).isEmpty());
    } else if (way == "the focus moved mid-hold") {
      z.Xs().Key(XK_Right, true);
      QCOMPARE(z.Line().TakeFrames(1), QStringList{right});
      z.Xs().Tap(XK_Tab);
      stopsOnce();
      z.Xs().Key(XK_Right, false);
    } else if (way == "the window deactivated") {
      z.Xs().Key(XK_Right, true);
      QCOMPARE(z.Line().TakeFrames(1), QStringList{right});
      z.Xs().Activate(z.Main());
      stopsOnce();
      z.Xs().Key(XK_Right, false);
    } else if (way == "a panel button held and let go") {
      z.Xs().Key(XK_Right, true);
      QCOMPARE(z.Line().TakeFrames(1), QStringList{right});
      z.Press(z.At(IDC_LEFT));
      Pause(300);
      z.Release();
      // The key's motion ends as the panel takes the keyboard or the axis: either way
      // each start has its one stop, and the key, still down, starts nothing again.
      QStringList frames = z.Line().TakeAll(600);
      QVERIFY2(frames == (QStringList{"#QJUG2wGSYCE", stop}) || frames == (QStringList{stop, "#QJUG2wGSYCE", stop}),
               qPrintable(frames.join(' ')));
      Pause(300);
      z.Xs().Key(XK_Right, false);
    } else {
      z.Xs().Key(XK_Right, true);
      QCOMPARE(z.Line().TakeFrames(1), QStringList{right});
      QVERIFY2(z.Line().TakeAll(2500).isEmpty(), "auto-repeat is no new press");
      z.Xs().Key(XK_Right, false);
      stopsOnce();
    }
    const QStringList after = z.Line().TakeAll(500);
    QVERIFY2(after.isEmpty(), qPrintable(after.join(' ')));
    QVERIFY(z.Process().state() == QProcess::Running);
  }

  // Real clicks on points of the simulator's picture, the line to the simulator's
  // mount: each point comes to the centre, by the simulator's true angle (the mount's
  // table left at its defaults: the corrections close it).
  // Review: a real click on a row of the line brings the picture of that row's time,
  // within one picture. Each picture of the recording shows its own number in ten bars
  // (light a one, grey a nought), read back off the screen.
  void aClickOnARowOfTheLineSeeksThePictureThere() {
    QTemporaryDir dir;
    constexpr int kW = 320, kH = 180, kFrames = 250, kBits = 10, kFps = 25;
    QFile raw(dir.filePath(QStringLiteral("frames.raw")));
    QVERIFY(raw.open(QIODevice::WriteOnly));
    for (int i = 0; i < kFrames; ++i) {
      QByteArray frame(kW * kH, '\0');
      for (int x = 0; x < kW; ++x) {
        const bool one = (i >> (kBits - 1 - x * kBits / kW)) & 1;
        for (int y = 0; y < kH; ++y) frame[y * kW + x] = static_cast<char>(one ? 235 : 90);
      }
      raw.write(frame);
    }
    raw.close();
    const QString name = QStringLiteral("20261217-120000.mkv"), file = dir.filePath(name);
    QProcess make;
    make.start(QStringLiteral("gst-launch-1.0"),
               QStringLiteral("-q filesrc location=%1 ! rawvideoparse width=%2 height=%3 format=gray8 framerate=%4/1 ! videoconvert ! "
                              "x264enc key-int-max=25 tune=zerolatency ! h264parse ! matroskamux ! filesink location=%5")
                   .arg(raw.fileName()).arg(kW).arg(kH).arg(kFps).arg(file)
                   .split(QLatin1Char(' ')));
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
    const double rowsS[] = {1.330, 3.710, 6.050, 8.470};
    QFile csv(dir.filePath(QStringLiteral("20261217-120000.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("video_s,time_ms,direction,bytes,meaning,checksum\n");
    for (const double t : rowsS) csv.write(QStringLiteral("%1,%2,out,#QJUG2wGSY325B,pan at a speed 50,good\n").arg(t, 0, 'f', 3).arg(t * 1000 + 500, 0, 'f', 3).toUtf8());
    csv.close();
    Zelk z(1, {QStringLiteral("--review"), file});
    const Window window = z.View(name);
    QVERIFY(window);
    z.Xs().Activate(window);
    QTRY_COMPARE(z.Xs().Active(), window);
    const QRect client = z.Xs().ClientRect(window);
    // Where its rows and its picture are: the same window laid out here, at that size.
    ReviewWindow layout{QString()};
    layout.resize(client.size());
    layout.show();
    QCoreApplication::processEvents();
    QTableView* table = layout.Table();
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    const QRect box(layout.Picture()->mapTo(&layout, QPoint(0, 0)), layout.Picture()->size());
    const QSize drawn = QSize(kW, kH).scaled(box.size(), Qt::KeepAspectRatio);
    const QRect picture(client.topLeft() + box.topLeft() + QPoint((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
    // The picture's number; -1 while there is none or it is not yet whole.
    const auto shown = [&] {
      int n = 0;
      for (int bit = 0; bit < kBits; ++bit) {
        const int gray = z.Xs().Gray(QPoint(picture.x() + (2 * bit + 1) * picture.width() / (2 * kBits), picture.center().y()));
        if (gray < 40) return -1;
        n = n * 2 + (gray > 160 ? 1 : 0);
      }
      return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), 0, 10000);  // paused at its first picture
    for (const int row : {2, 0, 3}) {
      z.Click(client.topLeft() + table->viewport()->mapTo(&layout, QPoint(60, row * rowHeight + rowHeight / 2)));
      const int wanted = static_cast<int>(rowsS[row] * kFps);
      QTRY_VERIFY2_WITH_TIMEOUT(std::abs(shown() - wanted) <= 1, qPrintable(QStringLiteral("row %1: picture %2, not %3").arg(row).arg(shown()).arg(wanted)), 5000);
      Pause(500);
      QVERIFY2(std::abs(shown() - wanted) <= 1, qPrintable(QStringLiteral("row %1: picture %2 after a while").arg(row).arg(shown())));
    }
    QVERIFY(z.Line().Frames(200).isEmpty());  // reviewing sends nothing
  }

  // The simulator's line, COM2, after the panel's own COM1, chosen in the list: it opens.
  static void OpenSecondPort(Zelk& z) {
    z.Click(z.At(IDC_REFRESH_PORTS));
    Pause(300);
    z.Click(z.At(IDC_PORT_LIST));
    Pause(300);
    z.Xs().Tap(XK_Down);
    z.Xs().Tap(XK_Return);  // a port chosen from the list opens
    const QString simLine = QFileInfo(z.ConfigFolder() + QStringLiteral("/zelk/ports/COM2")).symLinkTarget();
    QTRY_VERIFY2(Holds(z.Pid(), simLine), qPrintable(simLine));
  }

  // A real Shift+click on an object crossing the picture locks it, and the simulator's
  // truth shows the camera went with it.
  void aShiftClickOnAMovingObjectFollowsIt() {
    const int videoPort = FreePort();
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(videoPort);
    Zelk z(1, {QStringLiteral("--video"), url});
    VideoSim sim(videoPort, z.ConfigFolder(), 2,
                 {QStringLiteral("--target"), QStringLiteral("straight"), QStringLiteral("--target-speed"), QStringLiteral("2"),
                  QStringLiteral("--target-from"), QStringLiteral("-20:0")});
    OpenSecondPort(z);
    QVERIFY(!QTest::currentTestFailed());
    const Window first = z.View(url);  // refused at start, before the camera served
    QVERIFY(first);
    z.Xs().Close(first);
    Pause(300);
    z.Xs().Activate(z.Main());
    z.Xs().MoveTo(z.FreeSpace());
    Pause(50);
    z.Click(z.FreeSpace(), 3);
    Pause(300);
    z.Xs().Tap(XK_v);  // 视频(&V)...
    const Window view = z.View(url);
    QVERIFY(view);
    z.Xs().Activate(view);
    QTRY_COMPARE(z.Xs().Active(), view);
    const QRect r = z.Xs().ClientRect(view);
    QTRY_VERIFY_WITH_TIMEOUT(Moving(z.Xs(), r), 8000);
    // The picture fills the view's width but its margins and keeps its aspect.
    const double width = r.width() - 8, focal = width / 2 / std::tan(30 * M_PI / 180);
    double camera = 0, target = 0;
    QVERIFY(sim.TruePans(camera, target));
    const double dx = focal * std::tan((target + 0.2 - camera) * M_PI / 180);  // where it will be by the click
    z.Xs().Key(XK_Shift_L, true);
    z.Click(QPoint(r.center().x() + int(dx), r.center().y()));
    z.Xs().Key(XK_Shift_L, false);
    Pause(5000);
    double cameraAfter = 0, targetAfter = 0;
    QVERIFY(sim.TruePans(cameraAfter, targetAfter));
    // It went 10° meanwhile, from where it was clicked (up to 20° from the middle).
    QVERIFY2(std::fabs(cameraAfter - camera) > 2, qPrintable(QStringLiteral("the camera went %1°").arg(cameraAfter - camera)));
    const double off = std::fabs(targetAfter - cameraAfter) / 60;
    QVERIFY2(off < 0.05, qPrintable(QStringLiteral("%1 % of the field of view off").arg(off * 100)));
    // A service manager's SIGTERM while it follows: both axes stand at the far end, and
    // the program ends with 0.
    int pan = 0, tilt = 0;
    QVERIFY(sim.SpeedsSent(pan, tilt));
    QVERIFY2(pan != 0, "the follow drives pan");
    ::kill(z.Pid(), SIGTERM);
    QVERIFY(z.Process().waitForFinished(5000));
    QCOMPARE(z.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(z.Process().exitCode(), 0);
    QVERIFY(sim.SpeedsSent(pan, tilt));
    QVERIFY2(pan == 0 && tilt == 0, qPrintable(QStringLiteral("still sent: pan %1, tilt %2").arg(pan).arg(tilt)));
  }

  void aClickOnThePictureAimsThere() {
    const int videoPort = FreePort();
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/gimbal").arg(videoPort);
    Zelk z(1, {QStringLiteral("--video"), url});
    VideoSim sim(videoPort, z.ConfigFolder(), 2);  // COM2, after the panel's own COM1
    OpenSecondPort(z);
    // The view opened at start, before the camera served: refused, said, and not tried
    // again. Closed and opened again from the window's menu, it connects to its address.
    const Window first = z.View(url);
    QVERIFY(first);
    z.Xs().Close(first);
    Pause(300);
    z.Xs().Activate(z.Main());
    z.Xs().MoveTo(z.FreeSpace());
    Pause(50);
    z.Click(z.FreeSpace(), 3);
    Pause(300);
    z.Xs().Tap(XK_v);  // 视频(&V)...
    const Window view = z.View(url);
    QVERIFY(view);
    z.Xs().Activate(view);  // above the panel, which the port's controls raised
    QTRY_COMPARE(z.Xs().Active(), view);
    const QRect r = z.Xs().ClientRect(view);
    QTRY_VERIFY_WITH_TIMEOUT(Moving(z.Xs(), r), 8000);
    // The picture fills the view's width but its margins and keeps its aspect (the view
    // is wider than 16:9 only above its picture).
    const double width = r.width() - 8, focal = width / 2 / std::tan(30 * M_PI / 180);
    // The aim's goal (half a percent at p90) is judged by aim-bench over many clicks; three
    // real ones under a loaded machine cannot judge a p90. Here each click must reach its
    // point (1.5 %) and the middle one of three come close (1 %): a click that lands
    // elsewhere, or a view that maps the pointer wrongly, is several percent off.
    std::vector<double> offs;
    for (const int dx : {int(0.3 * width), -int(0.25 * width), int(0.1 * width)}) {
      const double before = sim.TruePan();
      QVERIFY(!std::isnan(before));
      const double target = before + std::atan(dx / focal) * 180 / M_PI;
      z.Click(QPoint(r.center().x() + dx, r.center().y()));
      QElapsedTimer t;
      t.start();
      double now = before;
      while (t.elapsed() < 12000) {  // until the mount has settled where the aim left it
        Pause(700);
        const double later = sim.TruePan();
        if (std::fabs(later - now) < 0.01 && std::fabs(later - before) > 0.5) break;
        now = later;
      }
      const double off = std::fabs(sim.TruePan() - target) / 60;
      QVERIFY2(off <= 0.015, qPrintable(QStringLiteral("%1 % of the field of view off").arg(off * 100)));
      offs.push_back(off);
    }
    std::sort(offs.begin(), offs.end());
    QVERIFY2(offs[1] <= 0.01, qPrintable(QStringLiteral("the middle click %1 % of the field of view off").arg(offs[1] * 100)));
  }

  // A malformed address typed into the view is said in a box; the picture goes on.
  void aBadAddressInTheViewIsABox() {
    VideoSim sim;
    Zelk z(1, {QStringLiteral("--video"), sim.Url()});
    const Window view = z.View(sim.Url());
    QVERIFY(view);
    const QRect r = z.Xs().ClientRect(view);
    QTRY_VERIFY_WITH_TIMEOUT(Moving(z.Xs(), r), 5000);
    QTRY_COMPARE(z.Xs().Active(), view);
    z.Click(r.topLeft() + QPoint(100, 16));  // the address field, first in its bar
    Pause(200);
    z.Xs().Tap(XK_a, XK_Control_L);
    z.Xs().Type("udp://10.0.0.7");
    z.Xs().Tap(XK_Return);
    QTRY_VERIFY2(z.Boxes() == 2, qPrintable(z.Titles()));  // the view and the box
    QVERIFY(Moving(z.Xs(), r));
    QVERIFY(z.Xs().Title(view).contains(sim.Url()));
    // Drawn over the moving picture, not left black.
    Window box = 0;
    for (Window w : z.Xs().WindowsOf(z.Pid()))
      if (w != z.Main() && w != view) box = w;
    QVERIFY(box);
    const QRect boxRect = z.Xs().ClientRect(box);
    QVERIFY2(r.intersects(boxRect), "the box is not over the picture");
    QTRY_VERIFY2_WITH_TIMEOUT(z.Xs().LightShare(boxRect) > 0.6, qPrintable(QString::number(z.Xs().LightShare(boxRect))), 3000);
    z.Xs().Tap(XK_Return);
    QTRY_VERIFY2(z.Boxes() == 1, qPrintable(z.Titles()));
    // So is the picture's own menu.
    const QPoint at = r.center();
    const QRect menu(at + QPoint(10, 10), QSize(120, 60));
    QVERIFY2(z.Xs().LightShare(menu) < 0.3, qPrintable(QString::number(z.Xs().LightShare(menu))));  // the picture, before
    z.Click(at, 3);
    QTRY_VERIFY2_WITH_TIMEOUT(z.Xs().LightShare(menu) > 0.6, qPrintable(QString::number(z.Xs().LightShare(menu))), 3000);
    z.Xs().Tap(XK_Escape);
  }

  // However the program is ended in order while it records, its last segment is
  // finished with its index: a length any player reads.
  void anOrderlyEndFinishesTheRecording_data() {
    QTest::addColumn<int>("signal");  // 0: Esc on the panel
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("Esc") << 0;
  }
  void anOrderlyEndFinishesTheRecording() {
    QFETCH(int, signal);
    if (QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0")).isEmpty()) QSKIP("no gst-discoverer-1.0");
    VideoSim sim;
    QTemporaryDir folder;
    Zelk z(1, {QStringLiteral("--video"), sim.Url(), QStringLiteral("--record"), folder.path()});
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(folder.path()).entryList({QStringLiteral("*.mkv")}, QDir::Files).isEmpty(), 10000);
    Pause(2500);
    if (signal) {
      ::kill(z.Pid(), signal);
    } else {
      z.Xs().Activate(z.Main());
      QTRY_COMPARE(z.Xs().Active(), z.Main());
      z.Xs().Tap(XK_Escape);
    }
    QVERIFY(z.Process().waitForFinished(8000));
    QCOMPARE(z.Process().exitCode(), 0);
    const QString name = QDir(folder.path()).entryList({QStringLiteral("*.mkv")}, QDir::Files).value(0);
    QProcess discoverer;
    discoverer.start(QStringLiteral("gst-discoverer-1.0"), {folder.filePath(name)});
    QVERIFY(discoverer.waitForFinished(30000));
    const QString said = QString::fromUtf8(discoverer.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([\\d.]+)")).match(said);
    QVERIFY2(m.hasMatch() && m.captured(3).toDouble() + 60 * m.captured(2).toInt() >= 1.5, qPrintable(said.left(400)));
    QVERIFY2(matroska::HasIndex(folder.filePath(name)), qPrintable(name));
  }

  void theBottomEdgeDragsTo630AndBack() {
    Zelk z;
    // Framed late on a loaded machine, the window takes its size when it learns its frame.
    QTRY_COMPARE_WITH_TIMEOUT(z.OuterSize(), QSize(435, 365), 6000);
    z.DragBottomEdge(400);
    QCOMPARE(z.OuterSize(), QSize(435, 630));
    z.DragBottomEdge(-400);
    QCOMPARE(z.OuterSize(), QSize(435, 365));
  }
};

int main(int argc, char** argv) {
  StartDisplay();
  qputenv("QT_QPA_PLATFORM", "xcb");
  int rc;
  {
    QApplication app(argc, argv);
    RealDisplayTest test;
    rc = QTest::qExec(&test, argc, argv);
  }
  StopDisplay();
  return rc;
}

#include "realdisplay_test.moc"
