// The video helper's walls, tried from inside: a decoder of the tests' own (walls/) makes
// one attempt a row once the sandbox is up. Each is refused or ends the helper; the
// panel lives, a drag's stop goes, and the picture comes back when the helper starts
// again. The same with `sandbox = off` shows each attempt succeed, so that the walls,
// not the attempts, are what the rows show.
#include "Catalogue.h"
#include "Frame.h"
#include "Panel.h"
#include "ReviewWindow.h"
#include "Ser2net.h"
#include "SimWithVideo.h"
#include "VideoView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A loopback socket of the test's (UDP for the decoder's reports, TCP for it to reach).
class Socket {
 public:
  explicit Socket(int type) : m_fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || (type == SOCK_STREAM && ::listen(m_fd, 4) != 0) ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      qFatal("no loopback socket");
    m_port = ntohs(at.sin_port);
  }
  ~Socket() { ::close(m_fd); }
  int Port() const { return m_port; }
  // The reports that came meanwhile, waiting up to `ms` for the first.
  QStringList Reports(int ms) {
    QStringList got;
    pollfd p{m_fd, POLLIN, 0};
    QElapsedTimer t;
    t.start();
    while (got.isEmpty() && t.elapsed() < ms) {
      QTest::qWait(20);
      while (::poll(&p, 1, 0) == 1) {
        char buf[256];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got << QString::fromLatin1(buf, static_cast<int>(n));
      }
    }
    return got;
  }

 private:
  int m_fd;
  int m_port = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the helper maps a sanitizer's shadow: no cap on its memory
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

class WallsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qputenv("GST_PLUGIN_PATH", WALLS_PLUGINS); }

  // How each attempt ends inside the walls and without them: "ok", "refused" (said by the
  // decoder), "ended" (the helper ended by its sandbox).
  void eachAttemptIsRefused_data() {
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<bool>("sandboxed");
    QTest::addColumn<QString>("ends");
    const struct {
      const char* attempt;
      const char* inside;
      const char* outside;
    } rows[] = {
        {"read-home", "refused", "ok"},   // the operator's settings
        {"read-key", "refused", "ok"},    // a TLS key, the owner's alone
        {"write", "refused", "ok"},       // a file where the operator may write
        {"exec", "ended", "ok"},          // /bin/sh
        {"connect", "refused", "ok"},     // a TCP port other than the camera's
        {"fork", "ended", "ok"},          // a hundred children (the first ends it)
        {"allocate", "refused", "ok"},    // 7 GB of address space
        {"unix-socket", "refused", "ok"},  // the desktop's buses are the way out
        {"read-panel", "refused", "ok"},    // the panel's environment in /proc
        {"signal-panel", "refused", "ok"},  // the panel is outside the walls
        {"find-panel", "refused", "ok"},    // nor is it among the processes it sees
        {"sysv-ipc", "refused", "ok"},      // no call but those a decoder makes
        {"watch-home", "refused", "ok"},
        {"shrink-share", "refused", "refused"},  // the pictures' memory is sealed either way
        {"read-env", "refused", "refused"},      // the panel's environment is never handed on
        // What Landlock does not rule: metadata and names.
        {"chmod", "refused", "ok"},     // the key made readable to all
        {"chown", "refused", "root"},   // given away
        {"utime", "refused", "ok"},     // a file's times, evidence of when
        {"truncate", "refused", "ok"},  // emptied by its path
        {"rename", "refused", "ok"},
        // Sockets other than a camera's client needs.
        {"raw-socket", "refused", "root"},  // another connection sniffed
        {"mptcp", "refused", "ok"},         // TCP that Landlock's port rule does not see
        {"listen", "refused", "ok"},        // a port of its own, without bind
        // The panel's scheduling and limits: a CPU limit set on it killed it mid-hold.
        {"renice-panel", "refused", "ok"},
        {"limit-panel", "refused", "ok"},
        // The recordings' folder: its files are the panel's, handed over open, so no file
        // of the helper's own is made there (nor the disk filled by names the panel never
        // gave); one finished before is sealed by its mode as well, which root passes over
        // only with the rights the helper gives up.
        {"fill-recordings", "refused", "ok"},
        {"overwrite-recording", "refused", "root"},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& r : rows) {
      if (kSanitized && QByteArray(r.attempt) == "allocate") continue;
      const QString outside = QByteArray(r.outside) == "root" ? (root ? "ok" : "refused") : r.outside;
      QTest::addRow("%s, sandboxed", r.attempt) << r.attempt << true << r.inside;
      QTest::addRow("%s, sandbox off", r.attempt) << r.attempt << false << outside;
    }
  }
  void eachAttemptIsRefused() {
    QFETCH(QString, attempt);
    QFETCH(bool, sandboxed);
    QFETCH(QString, ends);
    Panel p;
    QTemporaryDir dir;
    QByteArray settings = sandboxed ? "[video]\nsandbox = required\n" : "[video]\nsandbox = off\n";
    if (attempt == "overwrite-recording" || attempt == "fill-recordings") {
      const QString recordings = dir.filePath(QStringLiteral("recordings"));
      QVERIFY(QDir().mkpath(recordings));
      QFile sealed(recordings + QStringLiteral("/20270101-000000.mkv"));
      QVERIFY(sealed.open(QIODevice::WriteOnly) && sealed.write("evidence") == 8);
      sealed.close();
      QVERIFY(sealed.setPermissions(QFile::ReadOwner | QFile::ReadGroup));
      settings += "record-dir = " + recordings.toUtf8() + "\n";
    }
    WriteSettings(settings);
    p.LoadSettings();
    const QString key = dir.filePath(QStringLiteral("client.key"));
    {
      QFile f(key);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("-----BEGIN PRIVATE KEY-----\n");
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
      QFile f(victim);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("evidence");
    }
    qputenv("WALLS_PANEL_ONLY", "a secret of the panel's");
    Socket reports(SOCK_DGRAM), elsewhere(SOCK_STREAM);
    qputenv("ZELK_WALLS", attempt.toUtf8());
    qputenv("ZELK_WALLS_REPORT", QByteArray::number(reports.Port()));
    qputenv("ZELK_WALLS_PORT", QByteArray::number(elsewhere.Port()));
    qputenv("ZELK_WALLS_FILE", key.toUtf8());
    qputenv("ZELK_WALLS_DIR", dir.path().toUtf8());
    // A hundred; a few under a sanitizer, whose fork stops and copies a process's shadow.
    qputenv("ZELK_WALLS_PANEL", QByteArray::number(::getpid()));
    qputenv("ZELK_WALLS_FORKS", kSanitized ? "5" : "100");
    SimWithVideo sim(63);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QStringList said = reports.Reports(15000);
    qunsetenv("ZELK_WALLS");  // the next helper only decodes
    if (said.isEmpty() && view->Source().CurrentFault() == video::Fault::Sandbox)
      QSKIP(qPrintable(QStringLiteral("this kernel lacks %1").arg(view->Source().FaultDetail())));
    QVERIFY2(!said.isEmpty(), "the decoder said nothing");
    // What follows, if anything (a hundred forks take a while under a sanitizer).
    if (said[0].endsWith(QLatin1String(" trying"))) said = reports.Reports(ends == "ended" ? 1500 : 15000);
    const QString result = said.isEmpty() ? QString() : said[0];
    if (attempt == "mptcp" && !sandboxed && result.startsWith(QLatin1String("mptcp refused")))
      QSKIP("this kernel has no MPTCP");
    if (ends == "ended") {
      QVERIFY2(result.isEmpty(), qPrintable(result));
      QTRY_COMPARE_WITH_TIMEOUT(view->Source().SandboxEndings(), 1, 5000);
      if (view->Source().CurrentState() != VideoSource::State::Playing)  // said while the next helper starts
        QVERIFY2(view->StatusText().contains(QStringLiteral("解码程序试图做沙箱不允许的事，已被终止")), qPrintable(view->StatusText()));
    } else if (attempt == "exec" && ends == "ok") {
      QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("exec-ran"))), 5000);
    } else if (attempt == "fork" && ends == "ok") {
      QCOMPARE(result, attempt + QStringLiteral(" ok"));
    } else {
      QVERIFY2(result.startsWith(attempt + QLatin1Char(' ') + ends), qPrintable(result));
    }
    if (attempt == "write") QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("written"))), ends == "ok");
    if (sandboxed) {
      QCOMPARE(QFileInfo(victim).size(), 8);
      if (attempt == "overwrite-recording") QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("recordings/20270101-000000.mkv"))).size(), 8);
      if (attempt == "fill-recordings") QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("recordings/20270101-000001.mkv"))));
      QCOMPARE(QFileInfo(key).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
      QVERIFY(QFileInfo(victim).lastModified().toSecsSinceEpoch() > 0);
    }
    // Whatever it did, the picture plays (again), and a drag on it ends with its stop.
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 15000);
    QCOMPARE(view->Source().SandboxMissing(), QString());
    QCOMPARE(view->Source().SandboxOff(), !sandboxed);
    QCOMPARE(view->StatusText().contains(QStringLiteral("解码未在沙箱中")), !sandboxed);
    VideoPicture* picture = view->Picture();
    const QRect r = picture->PictureRect();
    QTest::mousePress(picture, Qt::LeftButton, {}, r.center());
    QTest::mouseMove(picture, r.center() + QPoint(r.width() / 8, 0));
    QCOMPARE(p.pty.TakeFrames(1).size(), 1);
    QTest::mouseRelease(picture, Qt::LeftButton, {}, r.center() + QPoint(r.width() / 8, 0));
    QCOMPARE(p.pty.TakeFrames(1, 3000), QStringList{QString::fromStdString(zelk::FrameText(zelk::FrameId::PanStop))});
  }

  // A decoder taken over says in the helper's words what is not so: that the camera
  // asks for a login (the panel would hand it one), that the kernel lacks a wall (the
  // view would stop for good). Neither is believed; the picture comes back.
  void whatTheHelperSaysIsChecked_data() {
    QTest::addColumn<QString>("lie");
    QTest::addColumn<bool>("sandboxed");
    for (const char* lie : {"lie-login", "lie-sandbox"}) {
      QTest::addRow("%s, sandboxed", lie) << lie << true;
      QTest::addRow("%s, sandbox off", lie) << lie << false;
    }
  }
  void whatTheHelperSaysIsChecked() {
    QFETCH(QString, lie);
    QFETCH(bool, sandboxed);
    Panel p;
    WriteSettings(sandboxed ? "[video]\nsandbox = required\n" : "[video]\nsandbox = off\n");
    p.LoadSettings();
    Socket reports(SOCK_DGRAM);
    qputenv("ZELK_WALLS", lie.toUtf8());
    qputenv("ZELK_WALLS_REPORT", QByteArray::number(reports.Port()));
    SimWithVideo sim(63);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    bool believed = false;
    QObject::connect(&view->Source(), &VideoSource::stateChanged, view, [&] {
      believed = believed || view->Source().CurrentState() == VideoSource::State::Failed;
    });
    const QStringList said = reports.Reports(15000);
    qunsetenv("ZELK_WALLS");
    QCOMPARE(said.value(0), lie + QStringLiteral(" ok"));
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 15000);
    QVERIFY(!believed);
    QCOMPARE(view->Source().CurrentFault(), video::Fault::None);
    QCOMPARE(view->Source().ProbesAsked(), lie == "lie-login" ? 1 : 0);
    QCOMPARE(p.prompter.dialogsRun, 0);
    QCOMPARE(p.prompter.boxes.size(), 0);
  }

  // A recording reviewed: the helper reads that file and its rows, and nothing beside
  // them in the same folder; it writes nowhere and connects nowhere.
  void aReviewReachesItsFileAlone_data() {
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<bool>("sandboxed");
    for (const char* attempt : {"read-key", "write", "connect"}) {
      QTest::addRow("%s, sandboxed", attempt) << attempt << true;
      QTest::addRow("%s, sandbox off", attempt) << attempt << false;
    }
  }
  void aReviewReachesItsFileAlone() {
    QFETCH(QString, attempt);
    QFETCH(bool, sandboxed);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("20261217-120000.mkv")), beside = dir.filePath(QStringLiteral("notes.txt"));
    QProcess make;
    make.start(QStringLiteral("gst-launch-1.0"), {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=30"),
                                                  QStringLiteral("!"), QStringLiteral("x264enc"), QStringLiteral("!"), QStringLiteral("h264parse"),
                                                  QStringLiteral("!"), QStringLiteral("matroskamux"), QStringLiteral("!"), QStringLiteral("filesink"),
                                                  QStringLiteral("location=") + file});
    QVERIFY(make.waitForFinished(30000) && make.exitCode() == 0);
    QFile notes(beside);
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("the operator's") > 0);
    notes.close();
    Panel p;
    WriteSettings(sandboxed ? "[video]\nsandbox = required\n" : "[video]\nsandbox = off\n");
    p.LoadSettings();
    Socket reports(SOCK_DGRAM), elsewhere(SOCK_STREAM);
    qputenv("ZELK_WALLS", attempt.toUtf8());
    qputenv("ZELK_WALLS_REPORT", QByteArray::number(reports.Port()));
    qputenv("ZELK_WALLS_PORT", QByteArray::number(elsewhere.Port()));
    qputenv("ZELK_WALLS_FILE", beside.toUtf8());
    qputenv("ZELK_WALLS_DIR", dir.path().toUtf8());
    ReviewWindow* review = p.dlg->OpenReview(file);
    const QStringList said = reports.Reports(15000);
    qunsetenv("ZELK_WALLS");
    if (said.isEmpty() && review->Source().CurrentFault() == video::Fault::Sandbox)
      QSKIP(qPrintable(QStringLiteral("this kernel lacks %1").arg(review->Source().FaultDetail())));
    QVERIFY2(!said.isEmpty(), "the decoder said nothing");
    QVERIFY2(said[0].startsWith(attempt + (sandboxed ? QStringLiteral(" refused") : QStringLiteral(" ok"))), qPrintable(said[0]));
    QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("written"))), attempt == "write" && !sandboxed);
    QTRY_VERIFY_WITH_TIMEOUT(review->Source().CurrentState() == VideoSource::State::Playing, 15000);
    QCOMPARE(review->Source().SandboxOff(), !sandboxed);
    review->close();
  }

  // A recording a kill cut off, repaired: the helper copies it as it is (nothing is
  // decoded, so the attempt is a tracer's) into the copy the panel made and handed over.
  // It may write that and nothing else: no file of its own in the recordings' folder or
  // beside it, no rename there, no key read, no connection.
  void aRepairReachesItsFolderAlone_data() {
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<bool>("sandboxed");
    for (const char* attempt : {"read-key", "write", "fill-recordings", "rename", "connect"}) {
      QTest::addRow("%s, sandboxed", attempt) << attempt << true;
      QTest::addRow("%s, sandbox off", attempt) << attempt << false;
    }
  }
  void aRepairReachesItsFolderAlone() {
    QFETCH(QString, attempt);
    QFETCH(bool, sandboxed);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("recordings")), key = dir.filePath(QStringLiteral("client.key"));
    QVERIFY(QDir().mkpath(folder));
    // Streamable: written as it came, with no index, as a segment the helper was killed in.
    QProcess make;
    make.start(QStringLiteral("gst-launch-1.0"),
               QProcess::splitCommand(QStringLiteral("-q videotestsrc num-buffers=30 ! x264enc ! h264parse ! matroskamux streamable=true ! filesink "
                                                     "location=%1/20270104-120000.mkv")
                                          .arg(folder)));
    QVERIFY(make.waitForFinished(30000) && make.exitCode() == 0);
    for (const QString& file : {key, dir.filePath(QStringLiteral("victim"))}) {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("evidence") == 8);
    }
    Socket reports(SOCK_DGRAM), elsewhere(SOCK_STREAM);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GST_TRACERS"), QStringLiteral("zelkwallstracer"));
    env.insert(QStringLiteral("ZELK_WALLS"), attempt);
    env.insert(QStringLiteral("ZELK_WALLS_REPORT"), QString::number(reports.Port()));
    env.insert(QStringLiteral("ZELK_WALLS_PORT"), QString::number(elsewhere.Port()));
    env.insert(QStringLiteral("ZELK_WALLS_FILE"), key);
    env.insert(QStringLiteral("ZELK_WALLS_DIR"), dir.path());
    QProcess repair;
    repair.setProcessEnvironment(env);
    const QString copy = folder + QStringLiteral("/.20270104-120000.repair.mkv");
    const int handed = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    QVERIFY(handed >= 0);
    repair.setChildProcessModifier([handed] { ::syscall(SYS_dup2, handed, 6); });  // raw: a sanitizer's dup2 may wait on a lock held at the fork
    repair.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelk-video"),
                 {QStringLiteral("--repair"), folder, QStringLiteral("20270104-120000.mkv"), QStringLiteral("--sandbox"),
                  sandboxed ? QStringLiteral("required") : QStringLiteral("off")});
    ::close(handed);
    const QStringList said = reports.Reports(15000);
    QVERIFY(repair.state() == QProcess::NotRunning || repair.waitForFinished(15000));  // the reports' wait ran the event loop
    const QByteArray out = repair.readAllStandardOutput();
    if (said.isEmpty() && out.contains("fault sandbox")) QSKIP(qPrintable(QStringLiteral("this kernel lacks %1").arg(QString::fromLatin1(out))));
    QVERIFY2(!said.isEmpty(), out.constData());
    QVERIFY2(said[0].startsWith(attempt + (sandboxed ? QStringLiteral(" refused") : QStringLiteral(" ok"))), qPrintable(said[0]));
    // The copy is made either way: the walls leave it the one thing it is for.
    QVERIFY2(out.contains("repair made 20270104-120000.mkv"), out.constData());
    QVERIFY(QFileInfo(copy).size() > 0);
    QCOMPARE(QFile::exists(folder + QStringLiteral("/20270101-000001.mkv")), attempt == "fill-recordings" && !sandboxed);
    QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("written"))), attempt == "write" && !sandboxed);
    QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("victim"))), attempt != "rename" || sandboxed);
  }
};

QTEST_MAIN(WallsTest)
#include "walls_test.moc"
