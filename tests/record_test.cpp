// Recording: the simulator's stream as received, through the sandboxed helper, into
// segments that ffprobe reads back, however the recording ends; a full disk ends the
// recording and nothing else.
#include "Panel.h"
#include "SimWithVideo.h"
#include "VideoSource.h"
#include "VideoView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

struct Probed {
  bool ok = false;
  QString codec;
  int frames = 0;
  double lastS = 0;  // the last picture's time in the file
};

// What ffprobe reads of a file, picture by picture (a file cut off has no index to trust).
Probed Probe(const QString& file) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                           QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name:packet=pts_time"),
                                           QStringLiteral("-of"), QStringLiteral("json"), file});
  Probed p;
  if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return p;
  const QJsonObject o = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
  const QJsonArray streams = o.value(QStringLiteral("streams")).toArray();
  const QJsonArray packets = o.value(QStringLiteral("packets")).toArray();
  p.ok = !streams.isEmpty();
  p.codec = streams.isEmpty() ? QString() : streams[0].toObject().value(QStringLiteral("codec_name")).toString();
  p.frames = packets.size();
  for (const auto& packet : packets) p.lastS = std::max(p.lastS, packet.toObject().value(QStringLiteral("pts_time")).toString().toDouble());
  return p;
}

QString Helper() { return QCoreApplication::applicationDirPath() + QStringLiteral("/zelk-video"); }

// A small filesystem of the test's own (root only), unmounted at the end; Fill() leaves
// it without room.
class SmallDisk {
 public:
  SmallDisk() : m_mounted(::mount("tmpfs", m_dir.path().toLocal8Bit().constData(), "tmpfs", 0, "size=80m") == 0) {}
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
  }
  bool Mounted() const { return m_mounted; }
  QString Path() const { return m_dir.path(); }
  bool Fill() {
    QFile filler(m_dir.filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly)) return false;
    const QByteArray block(1 << 20, 'x');
    while (filler.write(block) == block.size()) {}
    return true;
  }

 private:
  QTemporaryDir m_dir;
  bool m_mounted;
};

}  // namespace

class RecordTest : public QObject {
  Q_OBJECT

 private slots:
  // Stopped in order, or cut off by a kill mid-segment: every segment plays, and what
  // was received before the end is there but for its last second.
  // A folder not there yet is made by a helper started for the recording (the one that
  // played could not have written in it).
  void aRecordingPlaysHoweverItEnds_data() {
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("under");
    QTest::addColumn<QString>("codec");  // the simulator's, and ffprobe's name of it
    QTest::addColumn<QString>("probed");
    QTest::addRow("stopped") << false << QString() << "h264" << "h264";
    QTest::addRow("helper killed") << true << QString() << "h264" << "h264";
    QTest::addRow("into a folder not yet made") << false << QStringLiteral("new/ZELK") << "h264" << "h264";
    QTest::addRow("H.265, killed") << true << QString() << "h265" << "hevc";
    QTest::addRow("MJPEG, killed") << true << QString() << "mjpeg" << "mjpeg";
  }
  void aRecordingPlaysHoweverItEnds() {
    QFETCH(bool, killed);
    QFETCH(QString, under);
    QFETCH(QString, codec);
    QFETCH(QString, probed);
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) QSKIP("no ffprobe");
    SimWithVideo sim(71, 0, codec);
    QTemporaryDir top;
    const QString folderPath = under.isEmpty() ? top.path() : top.filePath(under);
    QDir folder(folderPath);
    VideoSource source(Helper());
    VideoSource::Options options;
    options.recordDir = folderPath;
    options.recordSegmentS = 3;
    options.sandbox = VideoSource::Options::Sandbox::Auto;
    source.Start(*video::ParseVideoAddress(sim.Url().toStdString()), options);
    QTRY_VERIFY_WITH_TIMEOUT(source.CurrentState() == VideoSource::State::Playing, 8000);
    source.Record(true);
    QVERIFY(source.RecordingState().wanted);
    QTRY_VERIFY_WITH_TIMEOUT(source.RecordingState().on, 5000);
    const qint64 firstStartUs = source.RecordingState().segmentStartUs;
    const QString first = source.RecordingState().segment;
    QVERIFY(firstStartUs > 0);
    // Into the second segment (it starts at the first key frame after 3 s: later on a
    // slow machine), and a second more of it.
    QTRY_VERIFY_WITH_TIMEOUT(source.RecordingState().segment != first, 20000);
    QTest::qWait(1000);
    const qint64 endUs = VideoSource::NowUs();
    const qint64 pid = source.HelperPid();
    if (killed) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      QTRY_VERIFY_WITH_TIMEOUT(source.HelperPid() != pid, 5000);
    } else {
      source.Record(false);
      QTRY_VERIFY_WITH_TIMEOUT(!source.RecordingState().on, 5000);
      QVERIFY(source.RecordingState().ended.isEmpty());
    }
    source.Stop();
    const QStringList files = folder.entryList({QStringLiteral("*.mkv")}, QDir::Files, QDir::Name);
    QVERIFY2(files.size() >= 2, qPrintable(files.join(' ')));
    double recordedS = 0;
    for (const QString& f : files) {
      const Probed p = Probe(folder.filePath(f));
      // A kill just as a new segment was made may leave it without a picture (its header
      // at most): nothing recorded is in it.
      if (killed && f == files.last() && !p.ok && QFileInfo(folder.filePath(f)).size() < 4096) continue;
      QVERIFY2(p.ok && p.codec == probed && p.frames > 0, qPrintable(f + QLatin1Char(' ') + p.codec));
      recordedS += p.lastS;
    }
    // Each segment starts at nought; a picture's own length is not counted.
    const double spanS = (endUs - firstStartUs) / 1e6;
    qInfo("%d segments, %.2f s of pictures in them, %.2f s from the first to the end", int(files.size()), recordedS, spanS);
    QVERIFY2(recordedS >= spanS - 1.0 - 0.1 * files.size(), qPrintable(QStringLiteral("%1 s in the files of %2 s").arg(recordedS).arg(spanS)));
    QVERIFY(source.RecordingState().bytes > 0);
  }

  // A disk that fills ends the recording, said as such; the picture goes on.
  void aFullDiskEndsTheRecordingNotThePicture() {
    SmallDisk disk;
    if (!disk.Mounted()) QSKIP("no tmpfs of its own (needs root)");
    SimWithVideo sim(72);
    VideoSource source(Helper());
    VideoSource::Options options;
    options.recordDir = disk.Path();
    source.Start(*video::ParseVideoAddress(sim.Url().toStdString()), options);
    QTRY_VERIFY_WITH_TIMEOUT(source.CurrentState() == VideoSource::State::Playing, 8000);
    source.Record(true);
    QTRY_VERIFY_WITH_TIMEOUT(source.RecordingState().on, 5000);
    QVERIFY(disk.Fill());  // taken by something else
    QTRY_VERIFY_WITH_TIMEOUT(!source.RecordingState().wanted, 5000);
    QCOMPARE(source.RecordingState().ended, QStringLiteral("full"));
    int pictures = 0;
    connect(&source, &VideoSource::pictureChanged, this, [&pictures] { ++pictures; });
    QTest::qWait(1500);
    QVERIFY2(pictures >= 5, qPrintable(QString::number(pictures)));
    QCOMPARE(source.CurrentState(), VideoSource::State::Playing);
    source.Stop();
  }

  // The operator's way: the view's button, the time and size in its status line, and a
  // full disk said in a box while the picture plays on.
  void theViewsButtonRecordsAndAFullDiskIsSaid() {
    SmallDisk disk;
    if (!disk.Mounted()) QSKIP("no tmpfs of its own (needs root)");
    Panel p(false, 0);
    WriteSettings("[video]\nrecord-dir = " + disk.Path().toUtf8() + "\n");
    p.LoadSettings();
    SimWithVideo sim(73);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    QPushButton* record = nullptr;
    for (QPushButton* b : view->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("录像")) record = b;
    QVERIFY(record);
    QTest::mouseClick(record, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().RecordingState().on, 5000);
    QCOMPARE(record->text(), QStringLiteral("停止录像"));
    QTRY_VERIFY_WITH_TIMEOUT(view->StatusText().contains(QStringLiteral("● 录像 0:00:0")), 3000);
    QVERIFY(disk.Fill());
    QTRY_COMPARE_WITH_TIMEOUT(p.prompter.boxes.size(), 1, 5000);
    QCOMPARE(p.prompter.boxes[0].text, QStringLiteral("录像已停止：%1 所在的磁盘已满。画面和串口照常工作。").arg(disk.Path()));
    QCOMPARE(record->text(), QStringLiteral("录像"));
    QVERIFY(!view->StatusText().contains(QStringLiteral("●")));
    QCOMPARE(view->Source().CurrentState(), VideoSource::State::Playing);
    view->close();
  }
};

QTEST_MAIN(RecordTest)
#include "record_test.moc"
