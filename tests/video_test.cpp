// The video view: addresses and the pipelines made of them, and the simulator's picture
// through the helper process into the view, with the helper or the source going away.
#include "KillPid.h"
#include "Catalogue.h"
#include "Frame.h"
#include "ConfigFolder.h"
#include "Panel.h"
#include "StickAxis.h"
#include "Ser2net.h"
#include "SimWithVideo.h"
#include "FrameReceiver.h"
#include "FrameShare.h"
#include "HelperProcess.h"
#include "HelperWords.h"
#include "Hex.h"
#include "CameraLogins.h"
#include "VideoAddress.h"
#include "VideoSettings.h"
#include "VideoView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QFile>
#include <QTest>
#include <QCheckBox>
#include <QFileInfo>
#include <QUrl>
#include <QDialog>
#include <QLineEdit>
#include <QLabel>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A picture of the scene: many grey levels, not a black or flat frame.
bool LooksLikeAScene(const QImage& p) {
  if (p.isNull()) return false;
  QSet<int> levels;
  for (int y = p.height() / 4; y < p.height(); y += 7)
    for (int x = 0; x < p.width(); x += 7) levels.insert(qGray(p.pixel(x, y)) / 8);
  return levels.size() >= 8;
}

// The process that decodes: the helper the panel started waits outside the namespaces
// it made, and the decoder is its one child.
qint64 DecoderOf(qint64 helper) {
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(helper));
  const QByteArray first = children.open(QIODevice::ReadOnly) ? children.readAll().simplified().split(' ').value(0) : QByteArray();
  return first.isEmpty() ? helper : first.toLongLong();
}

// GStreamer's own sender of RTP H.264 as a camera sends it, at `size` and `fps`, with a
// key frame every second, to a loopback UDP port.
void SendH264(QProcess& sender, int port, QSize size, int fps) {
  sender.start(QStringLiteral("gst-launch-1.0"),
               QProcess::splitCommand(QStringLiteral("-q videotestsrc is-live=true pattern=smpte ! video/x-raw,width=%1,height=%2,framerate=%3/1 ! "
                                                     "videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%3 ! "
                                                     "rtph264pay config-interval=1 ! udpsink host=127.0.0.1 port=%4")
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(fps)
                                          .arg(port)));
}

}  // namespace

class VideoTest : public QObject {
  Q_OBJECT

 private slots:
  // The receiver's thread ends whenever it is told, however its wakes fall: a view
  // closed just as its helper let go (a wake of its own) must not hang the panel.
  void theReceiverEndsWhateverWokeItLast() {
    for (int i = 0; i < 3000; ++i) {
      video::FrameReceiver receiver;
      QVERIFY(receiver.Ready());
      int frames[2];
      QVERIFY(::pipe2(frames, O_CLOEXEC | O_NONBLOCK) == 0);
      receiver.HandPipe(frames[0]);
      ::close(frames[1]);
      receiver.HandPipe(-1);
    }
  }
  // What a helper says is read a line at a time, cut at its bound, and stops at once
  // when it is let go for a line; a flood, its sandbox's ending and an orderly end are
  // each told apart.
  void aHelperIsHeardALineAtATimeAndLetGoAtItsWord_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("letGoAtFirst");
    QTest::addColumn<int>("lines");     // states heard, -1: any
    QTest::addColumn<QString>("ends");  // "ended", "sandbox", "flooded", "" (let go)
    QTest::addRow("lines, a long one cut") << "printf 'state a\\nstate %s\\nstate c\\n' $(head -c 3000 /dev/zero | tr '\\0' x)" << false << 3
                                           << "ended";
    QTest::addRow("let go at its first line") << "printf 'state a\\nstate b\\nstate c\\n'; exec sleep 30" << true << 1 << "";
    QTest::addRow("a flood") << "exec yes 'state x'" << false << -1 << "flooded";
    QTest::addRow("ended by its sandbox") << "printf 'state a\\n'; kill -SYS $$" << false << 1 << "sandbox";
  }
  void aHelperIsHeardALineAtATimeAndLetGoAtItsWord() {
    QFETCH(QString, script);
    QFETCH(bool, letGoAtFirst);
    QFETCH(int, lines);
    QFETCH(QString, ends);
    video::HelperProcess helper;
    std::vector<std::string> heard;
    QString ended;
    connect(&helper, &video::HelperProcess::said, &helper, [&](const video::Notice& n) {
      QCOMPARE(n.kind, video::Notice::Kind::State);
      heard.push_back(n.text);
      if (letGoAtFirst) helper.LetGo(false);
    });
    connect(&helper, &video::HelperProcess::ended, &helper, [&](bool bySandbox) { ended = bySandbox ? "sandbox" : "ended"; });
    connect(&helper, &video::HelperProcess::flooded, &helper, [&] {
      ended = "flooded";
      helper.LetGo(false);
    });
    helper.Start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, {}, {});
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() || (letGoAtFirst && !helper.Running()), 10000);
    QTest::qWait(200);  // nothing more comes
    QCOMPARE(ended, ends);
    if (lines >= 0) QCOMPARE(int(heard.size()), lines);
    for (const std::string& t : heard) QVERIFY(t.size() <= video::kMaxLine);
    if (lines == 3) QCOMPARE(heard.back(), std::string("c"));
    QCOMPARE(helper.Running(), ends == "ended" || ends == "sandbox");  // one that ended is its owner's to let go
  }
  // Let go in order, a helper is told to end and given kFinishMs to; one that will not is
  // killed then, and never waited for meanwhile.
  void aHelperLetGoInOrderIsToldToEndThenKilled() {
    QTemporaryDir dir;
    const QString told = dir.filePath(QStringLiteral("told"));
    video::HelperProcess helper;
    helper.Start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; read w; echo \"$w\" > '%1'; exec sleep 60").arg(told)}, {}, {});
    QTRY_VERIFY_WITH_TIMEOUT(helper.Pid() > 0, 5000);
    const pid_t pid = pid_t(helper.Pid());
    QTest::qWait(100);
    QElapsedTimer t;
    t.start();
    helper.LetGo(true);
    QVERIFY(t.elapsed() < 500);
    QVERIFY(!helper.Running());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(told), 5000);
    QFile f(told);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().trimmed(), QByteArray("end"));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, video::HelperProcess::kFinishMs + 10000);
  }
  void addresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fault");  // video::AddressFault
    QTest::addColumn<QString>("pipelineHas");
    using F = video::AddressFault;
    QTest::addRow("rtsp") << "rtsp://10.0.0.7:8554/main" << int(F::None) << "rtspsrc name=source location=\"rtsp://10.0.0.7:8554/main\"";
    QTest::addRow("rtsp, no port") << "rtsp://cam/stream" << int(F::None) << "protocols=udp+tcp";
    QTest::addRow("rtsp, IPv6") << "rtsp://[::1]:554/x" << int(F::None) << "location=\"rtsp://[::1]:554/x\"";
    QTest::addRow("udp, h264 by default") << "udp://0.0.0.0:5600" << int(F::None) << "encoding-name=H264\" ! rtpjitterbuffer latency=0";
    QTest::addRow("udp, h265") << "udp://239.1.1.1:5600?codec=h265" << int(F::None) << "rtph265depay ! h265parse";
    QTest::addRow("udp without a port") << "udp://10.0.0.7" << int(F::Malformed) << "";
    QTest::addRow("unknown codec") << "udp://10.0.0.7:5600?codec=vp8" << int(F::UnknownCodec) << "";
    QTest::addRow("http") << "http://cam:8080/video.mjpg" << int(F::None) << "souphttpsrc name=source location=\"http://cam:8080/video.mjpg\"";
    QTest::addRow("http without a path") << "http://cam/" << int(F::Malformed) << "";
    QTest::addRow("rtsps") << "rtsps://cam/main" << int(F::None) << "location=\"rtsps://cam/main\"";
    QTest::addRow("udp, mjpeg") << "udp://0.0.0.0:5600?codec=mjpeg" << int(F::None) << "encoding-name=JPEG\" ! rtpjitterbuffer latency=0";
    QTest::addRow("sdp") << "sdp:///home/op/cam.sdp" << int(F::None) << "";
    QTest::addRow("sdp, relative") << "sdp://cam.sdp" << int(F::Malformed) << "";
    QTest::addRow("a user and password, taken out") << "rtsp://admin:secret@cam/stream" << int(F::None) << "location=\"rtsp://cam/stream\"";
    QTest::addRow("a user with an empty password") << "rtsp://admin:@cam:554/s" << int(F::None) << "location=\"rtsp://cam:554/s\"";
    QTest::addRow("percent-encoded") << "rtsp://op%40site:p%3Aw%2Fd@[::1]/s" << int(F::None) << "location=\"rtsp://[::1]/s\"";
    QTest::addRow("a control character encoded") << "rtsp://op:a%0Ab@cam/s" << int(F::Malformed) << "";
    QTest::addRow("a broken escape") << "rtsp://op:a%4@cam/s" << int(F::Malformed) << "";
    QTest::addRow("no user") << "rtsp://:pw@cam/s" << int(F::Malformed) << "";
    QTest::addRow("a quote to break out") << "rtsp://cam/x\"!fakesink" << int(F::Malformed) << "";
    QTest::addRow("a backslash") << "rtsp://cam/x\\" << int(F::Malformed) << "";
    QTest::addRow("a space") << "rtsp://cam/a b" << int(F::Malformed) << "";
    QTest::addRow("port 0") << "udp://10.0.0.7:0" << int(F::Malformed) << "";
  }
  void addresses() {
    QFETCH(QString, text);
    QFETCH(int, fault);
    QFETCH(QString, pipelineHas);
    video::AddressFault got;
    const auto a = video::ParseVideoAddress(text.toStdString(), &got);
    QCOMPARE(int(got), fault);
    QCOMPARE(a.has_value(), fault == int(video::AddressFault::None));
    if (a) QVERIFY2(QString::fromStdString(video::SourcePipeline(*a, 0, false)).contains(pipelineHas),
                    video::SourcePipeline(*a, 0, false).c_str());    // Whatever the address, a password in it is neither in the pipeline nor where it is shown.
    if (a) QVERIFY(!QString::fromStdString(video::SourcePipeline(*a, 0, false)).contains(QStringLiteral("secret")));
    QVERIFY(!QString::fromStdString(video::WithoutPassword(text.toStdString())).contains(QStringLiteral("secret")));
  }

  void credentialsInTheAddress() {
    auto a = video::ParseVideoAddress("rtsp://op%40site:p%3Aw%2Fd@[::1]:8554/s");
    QVERIFY(a);
    QCOMPARE(a->user, std::string("op@site"));
    QCOMPARE(a->password, std::string("p:w/d"));
    QCOMPARE(a->host, std::string("::1"));
    QCOMPARE(a->port, 8554);
    QCOMPARE(video::WithoutPassword("rtsp://op:pw@cam/x\"q"), std::string("rtsp://op:***@cam/x\"q"));
    QCOMPARE(video::WithoutPassword("rtsp://cam/a@b"), std::string("rtsp://cam/a@b"));  // an @ in the path is no login
    QCOMPARE(video::WithoutPassword("rtsp://op:pa/ss@cam/x"), std::string("rtsp://op:***@cam/x"));  // a '/' not escaped
  }

  // zelk.conf holds no password: refused, and the refusal does not show it.
  void noPasswordInTheSettings() {
    const settings::Values v = settings::Parse("[video]\nsource = rtsp://op:hunter2@cam/x\n", VideoKeys());
    QCOMPARE(v.Problems().size(), std::size_t(1));
    QCOMPARE(v.Problems()[0].detail, std::string("rtsp://op:***@cam/x"));
    QVERIFY(VideoSourceFrom(v).isEmpty());
    QVERIFY(settings::Parse("[video]\nsource = rtsp://op@cam/x\n", VideoKeys()).Problems().empty());
  }

  // Remembered logins: the owner's alone, or not read; a camera's line replaced.
  void rememberedLogins() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("cameras")).toStdString();
    video::LoginsFault fault;
    QVERIFY(!video::RememberedLogin(path, "cam:554", &fault) && fault == video::LoginsFault::None);
    QCOMPARE(video::RememberLogin(path, "cam:554", {"op", "first pass\n"}), std::string());
    QCOMPARE(video::RememberLogin(path, "other:8554", {"x", "y"}), std::string());
    QCOMPARE(video::RememberLogin(path, "cam:554", {"op", "s e c r e t"}), std::string());
    const auto got = video::RememberedLogin(path, "cam:554", &fault);
    QVERIFY(got && got->user == "op" && got->password == "s e c r e t");
    QVERIFY(video::RememberedLogin(path, "other:8554"));
    QFile file(QString::fromStdString(path));
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 2);
    file.close();
    QVERIFY(::chmod(path.c_str(), 0644) == 0);
    QVERIFY(!video::RememberedLogin(path, "cam:554", &fault) && fault == video::LoginsFault::OthersCanRead);
    QVERIFY(!video::RememberLogin(path, "cam:554", {"op", "z"}).empty());  // nor written to
  }

  // The helper's filter: the stream in its aspect within the box, never larger than the
  // stream or the slots, in even sizes.
  void fitCaps_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QString>("caps");
    const QString any = "video/x-raw,format=BGRx,width=(int)[16,1920],height=(int)[16,1088]";
    QTest::addRow("size not known yet") << QSize(0, 0) << QSize(800, 450) << any;
    QTest::addRow("1080p in a small view") << QSize(1920, 1080) << QSize(792, 450) << "width=(int)792,height=(int)446,";
    QTest::addRow("tall view: the width bounds") << QSize(1920, 1080) << QSize(400, 900) << "width=(int)400,height=(int)226,";
    QTest::addRow("a view larger than the stream") << QSize(640, 360) << QSize(1600, 900) << "width=(int)640,height=(int)360,";
    QTest::addRow("no view yet: the stream") << QSize(1280, 720) << QSize(0, 0) << "width=(int)1280,height=(int)720,";
    QTest::addRow("4K: the slots bound") << QSize(3840, 2160) << QSize(0, 0) << "width=(int)1920,height=(int)1080,";
    QTest::addRow("odd sizes become even") << QSize(1001, 333) << QSize(0, 0) << "width=(int)1002,height=(int)334,";
    QTest::addRow("a tiny box: at least 16") << QSize(1920, 1080) << QSize(16, 16) << "width=(int)16,height=(int)16,";
  }
  void fitCaps() {
    QFETCH(QSize, source);
    QFETCH(QSize, box);
    QFETCH(QString, caps);
    const QString got = QString::fromStdString(video::FitCaps(source.width(), source.height(), box.width(), box.height()));
    QVERIFY2(got.contains(caps), qPrintable(got));
  }

  // The words between the panel and its helper: anything malformed is nothing.
  void helperWords() {
    int w = 0, h = 0;
    QVERIFY(video::ReadFit("fit 800 450", &w, &h) && w == 800 && h == 450);
    for (const char* bad : {"fit 800", "fit 800 450 1", "fit -800 450", "fit 8 450", "fit 800 99999", "fits 800 450", "fit 800x450", ""})
      QVERIFY2(!video::ReadFit(bad, &w, &h), bad);
    // A traffic row for the recording: whatever its record holds, one line, read back whole;
    // a text too long is cut at a character, a record too long is not sent at all.
    {
      const std::string csv = "1.000,out,\"a\nb\",\"x \"\"y\"\"\",good", text = "→ 右 50\nline";
      const std::string word = video::LineRowWord(123456789, csv, text);
      QVERIFY(word.back() == '\n' && word.find('\n') == word.size() - 1);
      std::int64_t us = 0;
      std::string c, t;
      QVERIFY(video::ReadLineRow(word.substr(0, word.size() - 1), &us, &c, &t));
      QVERIFY(us == 123456789 && c == csv && t == text);
      const std::string cut = video::LineRowWord(1, "", std::string(video::kRowTextMax - 1, 'x') + "右");
      QVERIFY(video::ReadLineRow(cut.substr(0, cut.size() - 1), &us, &c, &t) && t == std::string(video::kRowTextMax - 1, 'x'));
      QVERIFY(video::LineRowWord(1, std::string(video::kRowCsvMax + 1, 'c'), "x").empty());
      QVERIFY(video::LineRowWord(1, "", "x").size() < 20 && video::LineRowWord(0, "", "x").empty());
      for (const char* bad : {"line 5 6", "line 5 6 7", "line x 61 62", "line -5 61 62", "line 5 6g 62", "lines 5 61 62", "line 5 61 62 63"})
        QVERIFY2(!video::ReadLineRow(bad, &us, &c, &t), bad);
    }
    const video::Notice n = video::ReadNotice("source 1920 1080");
    QVERIFY(n.kind == video::Notice::Kind::Source && n.width == 1920 && n.height == 1080);
    for (const char* bad : {"source 1920", "source 0 1080", "source 1920 1080 7", "source 99999 1080", "source a b"})
      QVERIFY2(video::ReadNotice(bad).kind == video::Notice::Kind::Unknown, bad);
    QVERIFY(video::ReadNotice("frame 2 18").kind == video::Notice::Kind::Frame);
    QVERIFY(video::ReadNotice("frame 3 18").kind == video::Notice::Kind::Unknown);  // no such slot
    const video::Notice whole = video::ReadNotice("sandbox whole"), lacks = video::ReadNotice("sandbox missing landlock-net seccomp");
    QVERIFY(whole.kind == video::Notice::Kind::Sandbox && whole.text == "whole" && whole.detail.empty());
    QVERIFY(lacks.kind == video::Notice::Kind::Sandbox && lacks.text == "missing" && lacks.detail == "landlock-net seccomp");
    for (const char* bad : {"sandbox", "sandbox missing", "sandbox whole x", "sandbox missing Seccomp", "sandbox missing a;b", "sandbox on"})
      QVERIFY2(video::ReadNotice(bad).kind == video::Notice::Kind::Unknown, bad);
    const video::Notice png = video::ReadNotice("snapshot ok 1234");
    QVERIFY(png.kind == video::Notice::Kind::Snapshot && png.text == "ok" && png.bytes == 1234);
    for (const char* bad : {"snapshot ok", "snapshot ok 0", "snapshot ok 67108865", "snapshot ok -5", "snapshot ok 12x"})
      QVERIFY2(video::ReadNotice(bad).kind == video::Notice::Kind::Unknown, bad);
    // A segment is the number of a file the panel made: never a name.
    const video::Notice segment = video::ReadNotice("record segment 17 27231070744");
    QVERIFY(segment.kind == video::Notice::Kind::Record && segment.text == "segment" && segment.detail == "17" && segment.bytes == 27231070744u);
    const video::Notice recorded = video::ReadNotice("record bytes 344408 3"), off = video::ReadNotice("record off full");
    QVERIFY(recorded.kind == video::Notice::Kind::Record && recorded.bytes == 344408 && recorded.dropped == 3);
    QVERIFY(off.kind == video::Notice::Kind::Record && off.text == "off" && off.detail == "full");
    for (const char* bad : {"record segment ../x.mkv 5", "record segment 20261216-203555.mkv 5", "record segment 4294967296 5",
                            "record segment -1 5", "record segment 12", "record segment 1x 5", "record none", "record bytes 5", "record bytes 5 x", "record off",
                            "record off tired", "record on", "record"})
      QVERIFY2(video::ReadNotice(bad).kind == video::Notice::Kind::Unknown, bad);
    // What one side builds the other reads back as it was built.
    using Kind = video::Notice::Kind;
    namespace words = video::words;
    const struct {
      std::string said;
      Kind kind;
      const char* text;
      const char* detail;
      std::uint64_t bytes, dropped;
    } built[] = {
        {words::Frame(2, 18), Kind::Frame, "", "", 0, 0},
        {words::State("paused"), Kind::State, "paused", "", 0, 0},
        {words::Error("no route"), Kind::Error, "no route", "", 0, 0},
        {words::FaultWord(video::Fault::NoDecoder, "h265"), Kind::Fault, "nodecoder", "h265", 0, 0},
        {words::FaultWord(video::Fault::Unauthorized), Kind::Fault, "unauthorized", "", 0, 0},
        {words::SnapshotOk(1234), Kind::Snapshot, "ok", "", 1234, 0},
        {std::string(words::kSnapshotFailed), Kind::Snapshot, "failed", "", 0, 0},
        {words::Sandbox(""), Kind::Sandbox, "whole", "", 0, 0},
        {words::Sandbox("namespaces limits"), Kind::Sandbox, "missing", "namespaces limits", 0, 0},
        {std::string(words::kSandboxOff), Kind::Sandbox, "off", "", 0, 0},
        {words::RecordSegment(4294967295u, 27231070744u), Kind::Record, "segment", "4294967295", 27231070744u, 0},
        {words::RecordBytes(344408, 3), Kind::Record, "bytes", "", 344408, 3},
        {words::RecordOff("write"), Kind::Record, "off", "write", 0, 0},
        {words::ReviewLength(5000000000u), Kind::Review, "length", "", 5000000000u, 0},
        {words::ReviewRows(12, 480), Kind::Review, "rows", "", 480, 12},
        {std::string(words::kReviewEnd), Kind::Review, "end", "", 0, 0},
        {std::string(words::kReviewNoPicture), Kind::Review, "nopicture", "", 0, 0},
    };
    for (const auto& b : built) {
      const video::Notice n = video::ReadNotice(b.said);
      QVERIFY2(n.kind == b.kind && n.text == b.text && n.detail == b.detail && n.bytes == b.bytes && n.dropped == b.dropped, b.said.c_str());
    }
    const video::Notice frame = video::ReadNotice(words::Frame(2, 18)), source = video::ReadNotice(words::Source(1280, 720));
    QVERIFY(frame.slot == 2 && frame.seq == 18 && source.kind == Kind::Source && source.width == 1280 && source.height == 720);
    QVERIFY(video::ReadFit(words::Fit(0, 0), &w, &h) && w == 0 && h == 0);
    QVERIFY(video::ReadFit(words::Fit(1024, 576), &w, &h) && w == 1024 && h == 576);
    // Logins and paths cross in hex, whatever bytes they hold.
    std::string back;
    const std::string awkward("op \n\0\xff/x", 8);
    QVERIFY(video::FromHex(video::Hex(awkward), back) && back == awkward);
    QVERIFY(video::FromHex("4F70", back) && back == "Op");
    for (const char* bad : {"4", "4g", "0x41", "41 ", "-1"})
      QVERIFY2(!video::FromHex(bad, back) && back.empty(), bad);
  }

  // The simulator's camera watched for half a minute: its memory stays where it was
  // (every picture it drew was once kept, 22 MB a second). Under a sanitizer freed
  // memory is held back on purpose, so only the plain build measures it.
  void theSimulatorsCameraRunsInFlatMemory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer holds freed memory back");
#endif
    Panel p(false, 0);
    SimWithVideo sim(62);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(LooksLikeAScene(view->Source().Picture()), 5000);
    const auto rssKb = [&sim] {
      QFile status(QStringLiteral("/proc/%1/status").arg(sim.Pid()));
      if (!status.open(QIODevice::ReadOnly)) return -1LL;
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
      return -1LL;
    };
    QTest::qWait(3000);  // its encoder settled
    const long long before = rssKb();
    QTest::qWait(30000);
    const long long after = rssKb();
    QVERIFY(before > 0 && view->Source().CurrentState() == VideoSource::State::Playing);
    QVERIFY2(after - before < 8 * 1024, qPrintable(QStringLiteral("%1 kB, then %2 kB").arg(before).arg(after)));
  }

  void theViewShowsTheSimulatorsPicture_data() {
    QTest::addColumn<QString>("codec");
    QTest::addRow("H.264") << "h264";
    QTest::addRow("H.265") << "h265";
  }
  void theViewShowsTheSimulatorsPicture() {
    QFETCH(QString, codec);
    Panel p(false, 0);
    SimWithVideo sim(61, 0, codec);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QVERIFY(view->isVisible());
    QVERIFY(view->windowTitle().contains(sim.Url()));
    QTRY_VERIFY_WITH_TIMEOUT(LooksLikeAScene(view->Source().Picture()), 5000);
    QCOMPARE(view->Source().Picture().size(), QSize(640, 360));
    QTRY_VERIFY(view->StatusText().contains(QStringLiteral("640×360")) && view->StatusText().contains(QStringLiteral("正在播放")));
    // A smaller view: the helper fits the picture to it, the stream's size is still said.
    view->resize(420, 330);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().Picture().width() < 420, 3000);
    const QSize fitted = view->Source().Picture().size();
    QVERIFY2(qAbs(fitted.width() * 9 - fitted.height() * 16) <= 32, qPrintable(QStringLiteral("%1x%2").arg(fitted.width()).arg(fitted.height())));
    QVERIFY(qAbs(fitted.width() - view->Picture()->PictureRect().width()) <= 2);
    QTRY_VERIFY(view->StatusText().contains(QStringLiteral("640×360")));
    view->resize(1200, 800);  // never made larger than it came
    QTRY_COMPARE_WITH_TIMEOUT(view->Source().Picture().size(), QSize(640, 360), 3000);
    // The helper decodes, the panel only copies: a helper killed comes back by itself.
    const qint64 helper = view->Source().HelperPid();
    QVERIFY(helper > 0);
    ::kill(static_cast<pid_t>(helper), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() != VideoSource::State::Playing, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    QVERIFY(view->Source().HelperPid() != helper);
    // A snapshot is the picture at the stream's own size as a PNG, even in a small view;
    // a file that cannot be written is a box.
    view->resize(420, 330);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().Picture().width() < 420, 8000);
    // A snapshot is of a picture that plays.
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    QTemporaryDir dir;
    int saved = -1;
    // A resize just before (a status line wrapping anew) is told the helper after the snapshot.
    view->resize(400, 320);
    view->SaveSnapshot(dir.filePath(QStringLiteral("shot.png")), [&saved](bool ok) { saved = ok; });
    QTRY_COMPARE_WITH_TIMEOUT(saved, 1, 10000);
    const QImage shot(dir.filePath(QStringLiteral("shot.png")));
    QVERIFY(LooksLikeAScene(shot));
    QCOMPARE(shot.size(), QSize(640, 360));
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().Picture().width() < 420, 3000);  // and the view's size again
    QVERIFY(p.prompter.boxes.isEmpty());
    saved = -1;
    view->SaveSnapshot(dir.filePath(QStringLiteral("no/such/folder.png")), [&saved](bool ok) { saved = ok; });
    QTRY_COMPARE_WITH_TIMEOUT(saved, 0, 10000);
    QCOMPARE(p.prompter.boxes.size(), 1);
  }

  // Each resize refits the helper's chain while pictures stream through it: a new size
  // that met a picture already past the scaler ended the stream ("not negotiated"), and
  // the view went without a picture until the helper was started again.
  void aViewResizedOverAndOverKeepsItsPicture() {
    Panel p(false, 0);
    // Full HD: its scaling takes long enough for a refit to land in it, often.
    const int port = FreePort();
    QProcess sender;
    SendH264(sender, port, QSize(1920, 1080), 10);
    QVERIFY(sender.waitForStarted());
    VideoView* view = p.dlg->OpenVideo(QStringLiteral("udp://127.0.0.1:%1").arg(port));
    view->resize(560, 400);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 20000);  // a loaded machine's first key frame
    const qint64 helper = view->Source().HelperPid();
    bool stopped = false;
    connect(&view->Source(), &VideoSource::stateChanged, this,
            [&] { stopped = stopped || view->Source().CurrentState() != VideoSource::State::Playing; });
    for (int i = 0; i < 60 && !stopped; ++i) {
      view->resize(i % 2 ? QSize(420, 330) : QSize(560, 400));
      // Each settles (the helper is told 50 ms after) and is not a whole picture's time
      // apart from the next: refits land at every point of a picture's way.
      QTest::qWait(50 + 13 * (i % 3) + 20);
    }
    view->resize(420, 330);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().Picture().width() < 420, 3000);
    QVERIFY2(!stopped && view->Source().HelperPid() == helper, qPrintable(view->Source().LastError()));
    sender.kill();
    sender.waitForFinished();
  }

  // RTP over UDP as a camera sends it (GStreamer's own sender), in either codec. A
  // receiver that joins late decodes from the next key frame: one every half second.
  void aUdpStreamShows_data() {
    QTest::addColumn<QString>("codec");
    QTest::addRow("H.264") << "h264";
    QTest::addRow("H.265") << "h265";
  }
  void aUdpStreamShows() {
    QFETCH(QString, codec);
    Panel p(false, 0);
    int port = 0;
    const int held = BoundSocket(port);  // a free UDP port number too, most likely
    ::close(held);
    const QString encoder = codec == "h265" ? QStringLiteral("x265enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph265pay config-interval=1")
                                            : QStringLiteral("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay config-interval=1");
    QProcess sender;
    sender.start(QStringLiteral("gst-launch-1.0"),
                 QProcess::splitCommand(QStringLiteral("-q videotestsrc is-live=true pattern=smpte ! video/x-raw,width=320,height=240 ! "
                                                       "videoconvert ! %1 ! udpsink host=127.0.0.1 port=%2")
                                            .arg(encoder)
                                            .arg(port)));
    QVERIFY(sender.waitForStarted());
    VideoView* view = p.dlg->OpenVideo(QStringLiteral("udp://127.0.0.1:%1?codec=%2").arg(port).arg(codec));
    QTRY_VERIFY_WITH_TIMEOUT(LooksLikeAScene(view->Source().Picture()), 8000);
    QCOMPARE(view->Source().Picture().size(), QSize(320, 240));
    sender.kill();
    sender.waitForFinished();
  }

  // A helper that floods its pipe (a broken build, a decoder gone mad): the window thread
  // keeps its turns, nothing grows, and no picture is made of it.
  void aFloodFromTheHelperCostsTheWindowNothing_data() {
    QTest::addColumn<QString>("flood");
    QTest::addRow("frame lines") << "yes 'frame 0 2'";
    QTest::addRow("one endless line") << "tr '\\0' x < /dev/zero";
    QTest::addRow("bytes") << "cat /dev/urandom";
  }
  void aFloodFromTheHelperCostsTheWindowNothing() {
    QFETCH(QString, flood);
    QTemporaryDir dir;
    const QString helper = dir.filePath(QStringLiteral("flooder"));
    QFile script(helper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sh -c \"" + flood.toUtf8().replace('"', "\\\"") + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    VideoSource source(helper);
    source.Start(*video::ParseVideoAddress("rtsp://127.0.0.1:1/x"), {});
    int ticks = 0;
    qint64 longest = 0;
    QElapsedTimer since;
    since.start();
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] {
      ++ticks;
      longest = std::max(longest, since.restart());
    });
    tick.start(10);
    QTest::qWait(1500);
    QVERIFY2(ticks >= 50, qPrintable(QString::number(ticks)));
    QVERIFY2(longest < 250, qPrintable(QString::number(longest)));  // turns, not a stall (a sanitizer build is slow)
    QVERIFY(source.Picture().isNull());  // frame lines about an empty memory make no picture
    source.Stop();
  }

  void aSourceThatStopsIsNoSignal() {
    Panel p(false, 0);
    auto sim = std::make_unique<SimWithVideo>(62);
    VideoView* view = p.dlg->OpenVideo(sim->Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    QElapsedTimer t;
    t.start();
    sim->Kill();
    QTRY_VERIFY_WITH_TIMEOUT(view->StatusText().contains(QStringLiteral("无信号")) ||
                                 view->StatusText().contains(QStringLiteral("秒后重新连接")),
                             4000);
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
    // The server back: the picture is back within ten seconds, by the helper's restarts.
    t.restart();
    SimWithVideo again(62, sim->videoPort);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 12000);
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
  }

  // A drag right pans at a speed in proportion to its distance; however it ends, the
  // stop goes out once. A key holds to move at the panel's speed; the wheel zooms.
  void aDragSteersAndEndsWithOneStop_data() {
    QTest::addColumn<QString>("ending");
    // The window gone without closing: the picture's steering is the session's, which
    // outlives it.
    for (const char* e : {"release", "Esc", "closing the view", "leaving the picture", "the picture lost", "the window gone"})
      QTest::addRow("%s", e) << e;
  }
  void aDragSteersAndEndsWithOneStop() {
    QFETCH(QString, ending);
    Panel p;
    SimWithVideo sim(63);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    VideoPicture* picture = view->Picture();
    const QRect r = picture->PictureRect();
    const QPoint from = r.center();
    QTest::mousePress(picture, Qt::LeftButton, {}, from);
    QTest::mouseMove(picture, from + QPoint(r.width() / 8, 0));  // half of full speed
    StickSettings s;
    s.fullSpeed = 50;  // 1043 as it starts
    const int half = StickAxis::SpeedFor(0.5, s);
    QVERIFY(half > 0 && half < 50);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Right, half))});
    const QString stop = QString::fromStdString(zelk::FrameText(zelk::FrameId::PanStop));
    if (ending == "release") QTest::mouseRelease(picture, Qt::LeftButton, {}, from + QPoint(r.width() / 8, 0));
    else if (ending == "Esc") QTest::keyClick(view, Qt::Key_Escape);
    else if (ending == "closing the view") view->close();
    else if (ending == "leaving the picture") QTest::mouseMove(picture, QPoint(-5, -5));
    else if (ending == "the window gone") p.dlg.reset();
    else KillPid(view->Source().HelperPid());
    QCOMPARE(p.pty.TakeFrames(1, 3000), QStringList{stop});
    if (ending == "the window gone") {
      QVERIFY(p.pty.TakeAll(300).isEmpty());
      return;
    }
    // The button still held, the pointer goes on: nothing moves again until a new press.
    if (ending != "closing the view") QTest::mouseMove(picture, from + QPoint(r.width() / 4, r.height() / 8));
    QTest::mouseRelease(picture, Qt::LeftButton, {}, from);
    QVERIFY(p.pty.TakeAll(300).isEmpty());
  }

  // A wheel turn is a zoom pulse: its one stop goes out whatever ends it, and at once
  // when that is sooner than its time.
  void theWheelsZoomEndsWithOneStop_data() {
    QTest::addColumn<QString>("ending");
    for (const char* e : {"its own time", "a second turn", "Esc", "closing the view", "the picture lost", "the port closed"})
      QTest::addRow("%s", e) << e;
  }
  void theWheelsZoomEndsWithOneStop() {
    QFETCH(QString, ending);
    Panel p;
    SimWithVideo sim(66);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    const auto turn = [&] {
      QWheelEvent wheel(QPointF(50, 50), view->Picture()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton, {},
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(view->Picture(), &wheel);
    };
    turn();
    if (ending == "a second turn") turn();
    else if (ending == "Esc") QTest::keyClick(view, Qt::Key_Escape);
    else if (ending == "closing the view") view->close();
    else if (ending == "the picture lost") KillPid(view->Source().HelperPid());
    else if (ending == "the port closed") p.Button(IDC_OPEN_PORT)->click();
    const QString in = QString::fromStdString(zelk::FrameText(zelk::FrameId::ZoomIn));
    const QString stop = QString::fromStdString(zelk::FrameText(zelk::FrameId::ZoomStop));
    const QStringList want = ending == "a second turn" ? QStringList{in, in, stop} : QStringList{in, stop};
    QCOMPARE(p.pty.TakeFrames(want.size(), 3000), want);
    QVERIFY(p.pty.TakeAll(400).isEmpty());
  }

  // A picture that does not play (stopped, no signal, reconnecting) is not steered on:
  // the last picture stays, but a drag, the keys and the wheel send nothing.
  void aPictureThatDoesNotPlayIsNotSteeredOn() {
    Panel p;
    auto sim = std::make_unique<SimWithVideo>(67);
    VideoView* view = p.dlg->OpenVideo(sim->Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    sim->Kill();
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() != VideoSource::State::Playing, 4000);
    VideoPicture* picture = view->Picture();
    QVERIFY(!picture->PictureRect().isEmpty());  // the last picture is still shown
    const QPoint from = picture->PictureRect().center();
    QTest::mousePress(picture, Qt::LeftButton, {}, from);
    QTest::mouseMove(picture, from + QPoint(picture->width() / 4, 0));
    QTest::mouseRelease(picture, Qt::LeftButton, {}, from + QPoint(picture->width() / 4, 0));
    QTest::keyPress(picture, Qt::Key_Right);
    QTest::keyRelease(picture, Qt::Key_Right);
    for (int i = 0; i < 6; ++i) {
      QWheelEvent wheel(QPointF(50, 50), picture->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton, {},
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(picture, &wheel);
    }
    QVERIFY(p.pty.TakeAll(400).isEmpty());
    QVERIFY(!p.dlg->TheLine().Ledger().Moving());
  }

  // A button held in the panel takes the axis from the drag; the drag is over there,
  // and goes on only as a new drag.
  void aPanelButtonWinsOverTheDrag() {
    Panel p;
    SimWithVideo sim(65);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    VideoPicture* picture = view->Picture();
    const QRect r = picture->PictureRect();
    StickSettings s;
    s.fullSpeed = 50;
    const QString right = QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Right, StickAxis::SpeedFor(0.5, s)));
    const QString stop = QString::fromStdString(zelk::FrameText(zelk::FrameId::PanStop));
    QTest::mousePress(picture, Qt::LeftButton, {}, r.center());
    QTest::mouseMove(picture, r.center() + QPoint(r.width() / 8, 0));
    QCOMPARE(p.pty.TakeFrames(1), QStringList{right});
    p.Press(IDC_LEFT);
    p.Release(IDC_LEFT);
    // The button's start replaces the drag's motion; its stop is the one stop.
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Left, 50)), stop}));
    QTest::mouseMove(picture, r.center() + QPoint(r.width() / 7, 0));
    QTest::mouseRelease(picture, Qt::LeftButton, {}, r.center());
    QVERIFY(p.pty.TakeAll(300).isEmpty());
    QTest::mousePress(picture, Qt::LeftButton, {}, r.center());
    QTest::mouseMove(picture, r.center() + QPoint(r.width() / 8, 0));
    QCOMPARE(p.pty.TakeFrames(1), QStringList{right});
    QTest::mouseRelease(picture, Qt::LeftButton, {}, r.center() + QPoint(r.width() / 8, 0));
    QCOMPARE(p.pty.TakeFrames(1), QStringList{stop});
    QVERIFY(p.pty.TakeAll(300).isEmpty());
  }

  void keysHoldAndTheWheelZooms() {
    Panel p;
    SimWithVideo sim(64);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 5000);
    VideoPicture* picture = view->Picture();
    QTest::keyPress(picture, Qt::Key_Up);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{QString::fromStdString(zelk::SpeedFrame(zelk::Direction::Up, 50))});
    QTest::keyPress(picture, Qt::Key_Up, Qt::NoModifier, -1);  // auto-repeat is no new press
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(picture, &repeat);
    // Nor is a release with a press right behind it, as some keyboards repeat.
    for (int i = 0; i < 3; ++i) {
      QTest::keyRelease(picture, Qt::Key_Up);
      QTest::keyPress(picture, Qt::Key_Up);
    }
    QVERIFY(p.pty.TakeAll(100).isEmpty());
    QTest::keyRelease(picture, Qt::Key_Up);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{QString::fromStdString(zelk::FrameText(zelk::FrameId::TiltStop))});
    QWheelEvent wheel(QPointF(50, 50), view->Picture()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->Picture(), &wheel);
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{QString::fromStdString(zelk::FrameText(zelk::FrameId::ZoomIn)),
                                               QString::fromStdString(zelk::FrameText(zelk::FrameId::ZoomStop))}));
    QVERIFY(p.pty.TakeAll(300).isEmpty());
  }

  // From the context menu, in the window's language, and the view follows the switch.
  void theContextMenuOpensIt() {
    Panel p(false);
    for (const bool english : {false, true}) {
      if (english) p.Click(IDC_LANGUAGE);
      QString text;
      QTimer::singleShot(0, [&text] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        text = menu->actions().at(2)->text();
        menu->actions().at(2)->trigger();
        menu->close();
      });
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(420, 330), p.dlg->mapToGlobal(QPoint(420, 330)));
      QApplication::sendEvent(p.dlg.get(), &event);
      QCOMPARE(text, english ? QStringLiteral("&Video...") : QStringLiteral("视频(&V)..."));
      auto* view = p.dlg->findChild<VideoView*>();
      QVERIFY(view && view->isVisible() && view->isWindow());
      QCOMPARE(view->windowTitle(), english ? QStringLiteral("Video") : QStringLiteral("视频"));
    }
  }

  // The view says what the picture does with a click, a drag, the wheel, Shift+click and
  // the keys: a line under it until it is dismissed once (kept in zelk.conf), and its
  // menu, in the window's language.
  void theViewNamesItsGestures() {
    Panel p(false);
    VideoView* view = p.dlg->OpenVideo();
    QVERIFY(view->HintsShown());
    const auto menuTexts = [view] {
      QStringList texts;
      QTimer::singleShot(0, [&texts] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* a : menu->actions())
          if (!a->isSeparator()) texts << (a->isEnabled() ? QStringLiteral("+") : QStringLiteral("-")) + a->text();
        menu->close();
      });
      const QPoint at = view->Picture()->geometry().center();
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
      QApplication::sendEvent(view, &event);
      return texts;
    };
    const QStringList zh = menuTexts();
    QVERIFY2(zh.contains(QStringLiteral("-Shift+单击\t跟踪目标")) && zh.contains(QStringLiteral("-单击画面\t对准该点")) &&
                 zh.contains(QStringLiteral("-滚轮\t变倍")) && zh.contains(QStringLiteral("-拖动画面\t平移、俯仰")),
             qPrintable(zh.join(QLatin1Char('|'))));
    p.Click(IDC_LANGUAGE);
    QVERIFY(menuTexts().contains(QStringLiteral("-Shift+click\tFollow what is there")));
    QPushButton* gotIt = nullptr;
    for (QPushButton* b : view->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("Got it")) gotIt = b;
    QVERIFY(gotIt && gotIt->isVisible());
    gotIt->click();
    QVERIFY(!view->HintsShown());
    QFile conf(QString::fromStdString(settings::FilePath()));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    const QByteArray kept = conf.readAll();
    QVERIFY(kept.contains("hints = off"));
    Panel again(false);  // a start of its own, with that file
    WriteSettings(kept);
    again.LoadSettings();
    QVERIFY(!again.dlg->OpenVideo()->HintsShown());
  }

  // A camera that asks for a password (GStreamer's RTSP server, basic and digest): the
  // view asks, the picture plays, and the password is nowhere to be seen — not in the
  // helper's command line or environment, not in a title, a status or the address.
  void aCameraWithAPasswordAsksForIt_data() {
    QTest::addColumn<QString>("method");
    QTest::addRow("basic") << "basic";
    QTest::addRow("digest") << "digest";
  }
  void aCameraWithAPasswordAsksForIt() {
    QFETCH(QString, method);
    const QString password = QStringLiteral("Tr0ub4dor&3 x");
    Panel p(false, 0);
    SimWithVideo sim(63, 0, QStringLiteral("h264"), {QStringLiteral("--video-auth"), method + QStringLiteral(":op:") + password});
    QTemporaryDir dir;
    const QString logins = dir.filePath(QStringLiteral("cameras"));
    {
      // Nothing remembered yet, the dialog cancelled: the sentence stays, nothing is tried again.
      Panel c(false, 0);
      VideoView* cancelled = c.dlg->OpenVideo();
      cancelled->SetLoginsPath(logins);
      c.prompter.Expect([](QDialog& d) {
        d.reject();
        return int(QDialog::Rejected);
      });
      cancelled->Open(sim.Url());
      QTRY_VERIFY_WITH_TIMEOUT(c.prompter.dialogsRun == 1, 10000);
      QCOMPARE(cancelled->FaultText(), QStringLiteral("摄像机要求用户名和密码，或拒绝了所给的用户名和密码。"));
      QTest::qWait(1500);
      QCOMPARE(cancelled->Source().HelperPid(), 0);
    }
    VideoView* view = p.dlg->OpenVideo();
    view->SetLoginsPath(logins);
    // A wrong password first, then the right one, remembered.
    QString asked;
    const auto answer = [&asked](const QString& pw, bool remember) {
      return [&asked, pw, remember](QDialog& d) {
        if (d.objectName() != QLatin1String("login")) return int(QDialog::Rejected);
        asked = d.findChild<QLabel*>()->text();
        d.findChild<QLineEdit*>(QStringLiteral("user"))->setText(QStringLiteral("op"));
        d.findChild<QLineEdit*>(QStringLiteral("password"))->setText(pw);
        d.findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(remember);
        d.accept();
        return int(QDialog::Accepted);
      };
    };
    p.prompter.Expect(answer(QStringLiteral("wrong"), false));
    p.prompter.Expect(answer(password, true));
    view->Open(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 10000);
    QCOMPARE(p.prompter.dialogsRun, 2);
    QCOMPARE(asked, QStringLiteral("127.0.0.1:%1 要求用户名和密码。").arg(sim.videoPort));
    QTRY_VERIFY_WITH_TIMEOUT(LooksLikeAScene(view->Source().Picture()), 5000);
    const auto procFile = [](qint64 pid, const char* name) {
      QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    };
    const qint64 helper = view->Source().HelperPid();
    QVERIFY(helper > 0);
    for (const char* name : {"cmdline", "environ"}) {
      const QByteArray bytes = procFile(helper, name);
      // (A helper is not dumpable: its environment is root's alone to read.)
      const bool readable = bytes != "unreadable" || (::geteuid() != 0 && QByteArray(name) == "environ");
      QVERIFY2(readable && !bytes.contains("Tr0ub4dor") && !bytes.contains(QByteArray("Tr0ub4dor").toHex()), name);
    }
    // Decoding yields to the panel: ten steps nicer (field 19 of its stat).
    const QByteArray stat = procFile(helper, "stat");
    const int nice = stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(16).toInt();
    QCOMPARE(nice, std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10));
    for (const QString& shown : {view->windowTitle(), view->StatusText(), view->Address()}) QVERIFY(!shown.contains(QStringLiteral("Tr0ub4dor")));
    // Kept in the desktop's Secret Service where one answers (the keyring run of this
    // test), else in a file of its own that only its owner can read.
    const bool service = qEnvironmentVariableIsSet("ZELK_TEST_SECRET_SERVICE");
    QTRY_COMPARE_WITH_TIMEOUT(view->LoginKeptIn(), service ? video::LoginStore::SecretService : video::LoginStore::File, 5000);
    QCOMPARE(QFileInfo(logins).exists(), !service);
    if (!service) QCOMPARE(QFile(logins).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Remembered: another panel's view plays without asking.
    Panel q(false, 0);
    VideoView* again = q.dlg->OpenVideo();
    again->SetLoginsPath(logins);
    again->Open(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(again->Source().CurrentState() == VideoSource::State::Playing, 10000);
    QCOMPARE(q.prompter.dialogsRun, 0);
    again->close();
    // In the address: taken, never shown; a refusal box does not show it either.
    Panel r(false, 0);
    VideoView* inAddress = r.dlg->OpenVideo(QStringLiteral("rtsp://op:%1@127.0.0.1:%2/gimbal").arg(QString(QUrl::toPercentEncoding(password))).arg(sim.videoPort));
    inAddress->SetLoginsPath(dir.filePath(QStringLiteral("none")));
    QTRY_VERIFY_WITH_TIMEOUT(inAddress->Source().CurrentState() == VideoSource::State::Playing, 10000);
    QCOMPARE(r.prompter.dialogsRun, 0);
    QCOMPARE(inAddress->Address(), sim.Url());
    QVERIFY(!inAddress->windowTitle().contains(QStringLiteral("Tr0ub4dor")));
    inAddress->Open(QStringLiteral("rtsp://op:Tr0ub4dor@127.0.0.1:%1/a b").arg(sim.videoPort));
    QCOMPARE(r.prompter.boxes.size(), 1);
    QVERIFY2(!r.prompter.boxes[0].text.contains(QStringLiteral("Tr0ub4dor")), qPrintable(r.prompter.boxes[0].text));
  }

  // What real cameras serve beside H.264 alone: MJPEG over RTSP, a sound track beside the
  // picture, RTSP over TLS checked against [tls] ca and the host's name.
  void realCamerasShow_data() {
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("fault");  // video::Fault: what the view says instead of a picture
    QTest::addRow("MJPEG over RTSP") << "mjpeg" << QStringList() << "127.0.0.1" << int(video::Fault::None);
    QTest::addRow("H.264 with sound") << "h264" << QStringList{QStringLiteral("--video-audio")} << "127.0.0.1" << int(video::Fault::None);
    QTest::addRow("rtsps") << "h264" << QStringList{QStringLiteral("--video-tls")} << "localhost" << int(video::Fault::None);
    QTest::addRow("rtsps, not the certificate's name") << "h264" << QStringList{QStringLiteral("--video-tls")} << "127.0.0.1"
                                                       << int(video::Fault::Certificate);
  }
  void realCamerasShow() {
    QFETCH(QString, codec);
    QFETCH(QStringList, more);
    QFETCH(QString, host);
    QFETCH(int, fault);
    QTemporaryDir dir;
    VideoSource::Options options;
    if (more.contains(QStringLiteral("--video-tls"))) {
      // An authority of our own and a certificate it signed for "localhost".
      const auto openssl = [&dir](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
      };
      QVERIFY(openssl(QProcess::splitCommand(QStringLiteral("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ZELK-test-CA"))));
      QVERIFY(openssl(QProcess::splitCommand(QStringLiteral("req -newkey rsa:2048 -nodes -keyout cam.key -out cam.csr -subj /CN=localhost"))));
      QFile ext(dir.filePath(QStringLiteral("san.ext")));
      QVERIFY(ext.open(QIODevice::WriteOnly));
      ext.write("subjectAltName=DNS:localhost\n");
      ext.close();
      QVERIFY(openssl(QProcess::splitCommand(
          QStringLiteral("x509 -req -in cam.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cam.pem -days 2 -extfile san.ext"))));
      more.last() = QStringLiteral("--video-tls");
      more << dir.filePath(QStringLiteral("cam.pem")) + QLatin1Char(':') + dir.filePath(QStringLiteral("cam.key"));
      options.ca = dir.filePath(QStringLiteral("ca.pem"));
    }
    Panel p(false, 0);
    SimWithVideo sim(67, 0, codec, more);
    const QString scheme = options.ca.isEmpty() ? QStringLiteral("rtsp") : QStringLiteral("rtsps");
    VideoView* view = p.dlg->OpenVideo();
    view->SetOptions(options);
    view->Open(QStringLiteral("%1://%2:%3/gimbal").arg(scheme, host).arg(sim.videoPort));
    if (fault != int(video::Fault::None)) {
      QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Failed, 20000);
      QCOMPARE(int(view->Source().CurrentFault()), fault);
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(LooksLikeAScene(view->Source().Picture()), 10000);
    QCOMPARE(view->Source().SourceSize(), QSize(640, 360));
  }

  // Multipart JPEG over HTTP as cheap cameras serve it (ffmpeg's mpjpeg), and an SDP file
  // for an RTP sender that copies a stream: its parameter sets are in the SDP only, so
  // that the same stream as udp:// shows nothing.
  void ffmpegsStreamsShow_data() {
    QTest::addColumn<QString>("kind");
    QTest::addRow("MJPEG over HTTP") << "http";
    QTest::addRow("RTP with its SDP") << "sdp";
  }
  void ffmpegsStreamsShow() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const int port = FreePort();
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString sdp = dir.filePath(QStringLiteral("stream.sdp"));
    if (kind == QLatin1String("http")) {
      ffmpeg.start(QStringLiteral("ffmpeg"), QProcess::splitCommand(QStringLiteral("-loglevel error -re -f lavfi -i testsrc=size=640x360:rate=25 "
                                                                                   "-c:v mjpeg -q:v 5 -f mpjpeg -listen 1 http://127.0.0.1:%1/video.mjpg")
                                                                        .arg(port)));
    } else {
      // A clip whose parameter sets are in its container only, sent as it is.
      const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
      QProcess make;
      make.start(QStringLiteral("ffmpeg"), QProcess::splitCommand(QStringLiteral("-loglevel error -f lavfi -i testsrc=size=640x360:rate=25 -t 4 "
                                                                                 "-c:v libx264 -preset ultrafast -g 25 -x264-params repeat-headers=0 %1")
                                                                      .arg(clip)));
      QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
      ffmpeg.start(QStringLiteral("ffmpeg"), QProcess::splitCommand(QStringLiteral("-loglevel error -re -stream_loop -1 -i %1 -c copy -an -f rtp "
                                                                                   "-sdp_file %2 rtp://127.0.0.1:%3")
                                                                        .arg(clip, sdp)
                                                                        .arg(port)));
      QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(sdp).size() > 0, 10000);
      QFile file(sdp);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QVERIFY(file.readAll().contains("sprop-parameter-sets"));
    }
    QVERIFY(ffmpeg.waitForStarted());
    Panel p(false, 0);
    if (kind == QLatin1String("sdp")) {
      VideoView* bare = p.dlg->OpenVideo(QStringLiteral("udp://127.0.0.1:%1").arg(port));
      QTest::qWait(3000);
      QVERIFY(bare->Source().Picture().isNull());
    } else {
      QTest::qWait(500);  // ffmpeg listens
    }
    const QString address = kind == QLatin1String("http") ? QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(port) : QStringLiteral("sdp://") + sdp;
    VideoView* view = p.dlg->OpenVideo(address);
    QTRY_VERIFY_WITH_TIMEOUT(LooksLikeAScene(view->Source().Picture()), 10000);
    QCOMPARE(view->Source().SourceSize(), QSize(640, 360));
    view->close();
    ffmpeg.kill();
    ffmpeg.waitForFinished();
  }

  // A stream larger than the slots (1440p here, 4K on real cameras): the snapshot is at
  // the stream's own size, written by the helper, and the view goes on fitted.
  void aSnapshotOfALargeStreamIsAtItsOwnSize() {
    Panel p(false, 0);
    const int port = FreePort();
    QProcess sender;
    SendH264(sender, port, QSize(2560, 1440), 5);
    QVERIFY(sender.waitForStarted());
    VideoView* view = p.dlg->OpenVideo(QStringLiteral("udp://127.0.0.1:%1").arg(port));
    view->resize(800, 520);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 20000);  // a loaded machine's first key frame
    QCOMPARE(view->Source().SourceSize(), QSize(2560, 1440));
    QVERIFY(view->Source().LargerThanSlots());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.png"));
    int result = -1;
    // The picture goes on meanwhile and after, from the same helper: a view left without
    // one went "no signal" and was started again, and a slow snapshot failed with it.
    const qint64 helper = view->Source().HelperPid();
    int pictures = 0;
    bool stopped = false;
    const auto counted = connect(&view->Source(), &VideoSource::pictureChanged, this, [&pictures] { ++pictures; });
    const auto watched = connect(&view->Source(), &VideoSource::stateChanged, this,
                                 [&] { stopped = stopped || view->Source().CurrentState() != VideoSource::State::Playing; });
    QElapsedTimer took;
    took.start();
    view->SaveSnapshot(path, [&result](bool ok) { result = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(result != -1, VideoSource::kHelperSnapshotMs + 2000);
    QVERIFY2(result == 1, qPrintable(QStringLiteral("after %1 ms; state %2 (%7, sandbox endings %8); helper %3 (%4 before)%5; %6")
                                         .arg(took.elapsed())
                                         .arg(int(view->Source().CurrentState()))
                                         .arg(view->Source().HelperPid())
                                         .arg(helper)
                                         .arg(stopped ? QStringLiteral(", the picture stopped meanwhile") : QString())
                                         .arg(p.prompter.boxes.isEmpty() ? QStringLiteral("no box") : p.prompter.boxes.last().text)
                                         .arg(view->Source().LastError())
                                         .arg(view->Source().SandboxEndings())));
    QCOMPARE(QImage(path).size(), QSize(2560, 1440));
    QVERIFY(p.prompter.boxes.isEmpty());
    pictures = 0;
    QTest::qWait(2500);  // longer than a picture may be missing
    disconnect(counted);
    disconnect(watched);
    QVERIFY2(!stopped && view->Source().HelperPid() == helper, "the picture stopped");
    QVERIFY2(pictures >= 5, qPrintable(QStringLiteral("%1 pictures in 2.5 s at 5 a second").arg(pictures)));
    // And the view's picture is fitted again, not left at the slots' largest.
    QVERIFY(view->Source().Picture().width() <= 800);
    // A folder that cannot be written: said, and false.
    result = -1;
    view->SaveSnapshot(QStringLiteral("/proc/no/such/large.png"), [&result](bool ok) { result = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(result != -1, VideoSource::kHelperSnapshotMs + 2000);
    QCOMPARE(result, 0);
    QCOMPARE(p.prompter.boxes.size(), 1);
    // A helper that dies making one: answered at once, not at the snapshot's bound.
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 20000);
    result = -1;
    view->SaveSnapshot(path, [&result](bool ok) { result = ok; });
    KillPid(view->Source().HelperPid());
    QTRY_VERIFY_WITH_TIMEOUT(result != -1, 3000);
    sender.kill();
    sender.waitForFinished();
  }

  // What waiting will not mend is said in one sentence, wrapped, and not tried again.
  void aFaultIsSaidOnceAndNotTriedAgain_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("serverThere");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("sentence");
    QTest::addRow("no such path") << "/nothere" << true << false << "The camera has no stream at this path: check the address.";
    QTest::addRow("refused") << "/gimbal" << false << false << "The camera refused the connection: check the address and the port.";
    QTest::addRow("TCP from a UDP-only camera") << "/gimbal" << true << true
                                                << "The camera does not serve the transport chosen: set [video] transport to auto.";
  }
  void aFaultIsSaidOnceAndNotTriedAgain() {
    QFETCH(QString, path);
    QFETCH(bool, serverThere);
    QFETCH(bool, tcp);
    QFETCH(QString, sentence);
    Panel p(false, 0);
    p.Click(IDC_LANGUAGE);
    std::unique_ptr<SimWithVideo> sim;
    if (serverThere) sim = std::make_unique<SimWithVideo>(64, 0, QStringLiteral("h264"), QStringList{QStringLiteral("--video-udp-only")});
    const int port = sim ? sim->videoPort : FreePort();
    VideoView* view = p.dlg->OpenVideo();
    VideoSource::Options options;
    options.tcp = tcp;
    view->SetOptions(options);
    view->resize(360, 300);
    view->Open(QStringLiteral("rtsp://127.0.0.1:%1%2").arg(port).arg(path));
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Failed, 10000);
    QCOMPARE(view->FaultText(), sentence);
    QTest::qWait(2500);  // longer than the first back-off
    QCOMPARE(view->Source().CurrentState(), VideoSource::State::Failed);
    QCOMPARE(view->Source().HelperPid(), 0);
    auto* label = view->findChildren<QLabel*>().last();
    QCOMPARE(label->text(), sentence);
    QVERIFY(label->isVisible() && label->wordWrap());
    QVERIFY2(label->height() >= label->heightForWidth(label->width()), "cut");
    QVERIFY(p.prompter.boxes.isEmpty());
  }

  // A helper killed while it wrote a slot leaves it marked as being written: the next
  // helper's pictures come at the full rate all the same.
  void aSlotLeftHalfWrittenIsNotStale() {
    Panel p(false, 0);
    SimWithVideo sim(65);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    // The rate before is the bar: a loaded machine lowers both alike, a stale slot only
    // the second (to none at all).
    int pictures = 0;
    connect(&view->Source(), &VideoSource::pictureChanged, this, [&pictures] { ++pictures; });
    QTest::qWait(3000);
    const int before = std::exchange(pictures, 0);
    QVERIFY2(before >= 10, qPrintable(QString::number(before)));
    const qint64 helper = view->Source().HelperPid(), decoder = DecoderOf(helper);
    const int fd = ::open(QStringLiteral("/proc/%1/fd/3").arg(decoder).toLocal8Bit().constData(), O_RDWR);
    QVERIFY(fd >= 0);
    void* share = ::mmap(nullptr, video::kShareBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    QVERIFY(share != MAP_FAILED);
    ::kill(static_cast<pid_t>(decoder), SIGSTOP);
    for (auto& slot : static_cast<video::ShareHeader*>(share)->frames) slot.seq.store(slot.seq.load() | 1);
    ::kill(static_cast<pid_t>(helper), SIGKILL);
    ::munmap(share, video::kShareBytes);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().HelperPid() != helper && view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    pictures = 0;
    QTest::qWait(3000);
    QVERIFY2(pictures >= before / 2, qPrintable(QStringLiteral("%1 after, %2 before").arg(pictures).arg(before)));
  }

  // Closed and opened again many times, at any moment of a helper's start: no helper is
  // left behind, none is waited for here, and the picture comes at its full rate.
  void manyClosesAndOpensKeepTheFrameRate() {
    Panel p(false, 0);
    SimWithVideo sim(66);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    // The rate before the cycles is the bar: a loaded machine lowers both alike, stale
    // slots only the second (25 a second fell to 8, then to none).
    int pictures = 0;
    const QMetaObject::Connection counting =
        connect(&view->Source(), &VideoSource::pictureChanged, this, [&pictures] { ++pictures; });
    QTest::qWait(3000);
    const int before = pictures;
    disconnect(counting);
    QVERIFY2(before >= 10, qPrintable(QString::number(before)));
    for (int i = 0; i < 150; ++i) {
      view->close();
      QTest::qWait(i % 7);
      p.dlg->OpenVideo();  // connects to the address it had
      if (i % 10 == 0) QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
      else QTest::qWait(i % 13 * 4);
    }
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    QCOMPARE(view->Address(), sim.Url());
    pictures = 0;
    connect(&view->Source(), &VideoSource::pictureChanged, this, [&pictures] { ++pictures; });
    QTest::qWait(3000);
    QVERIFY2(pictures * 2 >= before, qPrintable(QStringLiteral("%1 pictures after, %2 before").arg(pictures).arg(before)));
    // Every helper but the one that plays has ended and been reaped.
    QTRY_COMPARE_WITH_TIMEOUT(qApp->findChildren<QProcess*>().size(), 0, 5000);
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(QCoreApplication::applicationPid()), QStringLiteral("zelk-video")});
    pgrep.waitForFinished();
    QCOMPARE(pgrep.readAllStandardOutput().trimmed(), QByteArray::number(view->Source().HelperPid()));
  }

  void aBadAddressIsSaidAndNothingChanges() {
    Panel p(false, 0);
    p.dlg->OpenVideo();
    VideoView* view = p.dlg->OpenVideo(QStringLiteral("udp://10.0.0.7:5600?codec=vp8"));
    QCOMPARE(p.prompter.boxes.size(), 1);
    QCOMPARE(p.prompter.boxes[0].text, QStringLiteral("视频地址“udp://10.0.0.7:5600?codec=vp8”中的编码未知：应为 h264、h265 或 mjpeg。"));
    QCOMPARE(view->Source().CurrentState(), VideoSource::State::Stopped);
    QCOMPARE(view->windowTitle(), QStringLiteral("视频"));
  }
};

QTEST_MAIN(VideoTest)
#include "video_test.moc"
