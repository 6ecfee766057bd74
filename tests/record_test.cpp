// Recording: the simulator's stream as received, through the sandboxed helper, into
// segments that ffprobe reads back, however the recording ends; a full disk ends the
// recording and nothing else.
#include "Matroska.h"
#include "Panel.h"
#include "RecordingRepair.h"
#include "SegmentFiles.h"
#include "KillPid.h"
#include "SimWithVideo.h"
#include "Traffic.h"
#include "TrafficRecorder.h"
#include "VideoSource.h"
#include "VideoView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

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

// What GStreamer's own reader says of a file: its length, and whether it has subtitles.
// A recordings folder as a table row gives it: NAME:KB (with :old, an hour old), or
// NAME>TARGET, a link.
bool MakeFiles(const QDir& dir, const QStringList& files) {
  for (const QString& entry : files) {
    if (entry.contains(QLatin1Char('>'))) {
      if (!QFile::link(dir.filePath(entry.section(QLatin1Char('>'), 1)), dir.filePath(entry.section(QLatin1Char('>'), 0, 0)))) return false;
      continue;
    }
    const QStringList p = entry.split(QLatin1Char(':'));
    QFile f(dir.filePath(p[0]));
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(p[1].toInt() * 1024, 'v')) != p[1].toInt() * 1024 || !f.flush()) return false;
    if (p.size() > 2 && !f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime)) return false;
  }
  return true;
}

// The panel's ledger of `dir`: NAME, or NAME|MARK (what became of it), each.
bool WriteLedger(const QString& path, const QDir& dir, const QStringList& entries) {
  QFile l(path);
  if (!l.open(QIODevice::WriteOnly)) return false;
  for (const QString& entry : entries)
    l.write((dir.absolutePath() + QLatin1Char('\t') + QString(entry).replace(QLatin1Char('|'), QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
  return l.flush();
}

struct Discovered {
  double durationS = -1;
  bool subtitles = false;
};

Discovered Discover(const QString& file) {
  QProcess discoverer;
  discoverer.start(QStringLiteral("gst-discoverer-1.0"), {file});
  Discovered d;
  if (!discoverer.waitForFinished(30000) || discoverer.exitCode() != 0) return d;
  const QString out = QString::fromUtf8(discoverer.readAllStandardOutput());
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([\\d.]+)")).match(out);
  if (m.hasMatch()) d.durationS = m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toDouble();
  d.subtitles = out.contains(QStringLiteral("subtitles #"));
  return d;
}

struct Subtitle {
  double atS = 0;
  QString text;
};

// The subtitle track as any player shows it (ffmpeg's own reading, as SRT).
QVector<Subtitle> Subtitles(const QString& file) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-map"),
                                          QStringLiteral("0:s:0"), QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
  QVector<Subtitle> out;
  if (!ffmpeg.waitForFinished(30000)) return out;
  const QStringList blocks = QString::fromUtf8(ffmpeg.readAllStandardOutput()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
  for (const QString& block : blocks) {
    const QStringList lines = block.trimmed().split(QLatin1Char('\n'));
    if (lines.size() < 3) continue;
    const QTime at = QTime::fromString(lines[1].left(12), QStringLiteral("HH:mm:ss,zzz"));
    out.push_back({at.msecsSinceStartOfDay() / 1000.0, lines.mid(2).join(QLatin1Char('\n'))});
  }
  return out;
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
    // What a kill just as a segment began leaves, an hour ago: it goes with its rows. A
    // small file of another kind stays.
    const auto makeOld = [&](const QString& name, int bytes) {
      QFile f(QDir(folderPath).filePath(name));
      QVERIFY(QDir().mkpath(folderPath) && f.open(QIODevice::WriteOnly) && f.write(QByteArray(bytes, 'h')) == bytes && f.flush());
      QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    };
    const bool husk = !killed && under.isEmpty();
    if (husk) {  // one of ours (in the ledger), and one that is not
      makeOld(QStringLiteral("20200101-000000.mkv"), 400);
      makeOld(QStringLiteral("20200101-000000.csv"), 50);
      makeOld(QStringLiteral("20200101-000001.mkv"), 400);
      makeOld(QStringLiteral("notes.txt"), 10);
      QFile ledger(VideoSource::RecordingsLedger());
      QVERIFY(QDir().mkpath(QFileInfo(ledger).path()) && ledger.open(QIODevice::WriteOnly));
      ledger.write((QDir(folderPath).absolutePath() + QStringLiteral("\t20200101-000000.mkv\n")).toUtf8());
    }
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
    // The line's rows, as the traffic record hands them over, go in beside the picture.
    QHash<QString, qint64> startsUs{{first, firstStartUs}};
    connect(&source, &VideoSource::recordingChanged, this,
            [&] { startsUs.insert(source.RecordingState().segment, source.RecordingState().segmentStartUs); });
    QVector<qint64> rowsUs;
    QTimer rows;
    connect(&rows, &QTimer::timeout, this, [&] {
      const qint64 now = zelk::NowUs();
      const int n = rowsUs.size();
      source.LineRow(now, QStringLiteral("%1,out,#QJUG2wPTZ05,\"右 %1, \"\"quoted\"\"\",good").arg(n).toStdString(),
                     QStringLiteral("→ 右 %1").arg(n).toStdString());
      rowsUs.push_back(now);
    });
    rows.start(150);
    // Into the second segment (it starts at the first key frame after 3 s: later on a
    // slow machine), and a second more of it.
    QTRY_VERIFY_WITH_TIMEOUT(source.RecordingState().segment != first, 20000);
    QTest::qWait(1000);
    rows.stop();
    const qint64 endUs = zelk::NowUs();
    const qint64 pid = source.HelperPid();
    if (killed) {
      QVERIFY(KillPid(pid));
      QTRY_VERIFY_WITH_TIMEOUT(source.HelperPid() != pid, 5000);
    } else {
      source.Record(false);
      QTRY_VERIFY_WITH_TIMEOUT(!source.RecordingState().on, 5000);
      QVERIFY(source.RecordingState().ended.isEmpty());
    }
    source.Stop();
    if (husk) {
      QTRY_VERIFY(!folder.exists(QStringLiteral("20200101-000000.mkv")));
      QVERIFY(!folder.exists(QStringLiteral("20200101-000000.csv")) && folder.exists(QStringLiteral("notes.txt")));
      QVERIFY(folder.remove(QStringLiteral("20200101-000001.mkv")));  // not ours: it stays
    }
    const QStringList files = folder.entryList({QStringLiteral("*.mkv")}, QDir::Files, QDir::Name);
    QVERIFY2(files.size() >= 2, qPrintable(files.join(' ')));
    double recordedS = 0;
    for (const QString& f : files) {
      const Probed p = Probe(folder.filePath(f));
      // A kill just as a new segment was made may leave it without a picture (its header
      // at most): nothing recorded is in it.
      if (killed && f == files.last() && !p.ok && QFileInfo(folder.filePath(f)).size() < 4096) continue;
      QVERIFY2(p.ok && p.codec == probed && p.frames > 0, qPrintable(f + QLatin1Char(' ') + p.codec));
      if (!killed && !QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0")).isEmpty()) {
        // Finished in order: its length is in it, and the line's track beside the picture.
        const Discovered d = Discover(folder.filePath(f));
        // (a row's text is shown a second, past the last picture perhaps)
        QVERIFY2(d.subtitles && d.durationS > p.lastS - 0.05 && d.durationS < p.lastS + 1.25, qPrintable(QStringLiteral("%1: %2 s").arg(f).arg(d.durationS)));
      }
      // Finished in order: its index is in it; the one a kill cut off has none.
      if (!killed || f != files.last()) QVERIFY2(matroska::HasIndex(folder.filePath(f)), qPrintable(f));
      else QVERIFY2(!matroska::HasIndex(folder.filePath(f)), qPrintable(f));
      recordedS += p.lastS;
    }
    // Each segment starts at nought; a picture's own length is not counted.
    const double spanS = (endUs - firstStartUs) / 1e6;
    qInfo("%d segments, %.2f s of pictures in them, %.2f s from the first to the end", int(files.size()), recordedS, spanS);
    QVERIFY2(recordedS >= spanS - 1.0 - 0.1 * files.size(), qPrintable(QStringLiteral("%1 s in the files of %2 s").arg(recordedS).arg(spanS)));
    QVERIFY(source.RecordingState().bytes > 0);

    // Each row once, as its subtitle and as a line of its segment's CSV, at the video's
    // time it was made (the segment's start on the monotonic clock, plus the time in the
    // file): within a picture's length at 30 pictures a second.
    QHash<int, double> offByMs;
    for (const QString& f : files) {
      const QVector<Subtitle> subtitles = Subtitles(folder.filePath(f));
      QFile csv(folder.filePath(QFileInfo(f).completeBaseName() + QStringLiteral(".csv")));
      QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(csv.fileName()));
      QStringList csvLines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      QCOMPARE(csvLines.value(0), QStringLiteral("video_s,time_ms,direction,bytes,meaning,checksum"));
      csvLines.removeFirst();
      QVERIFY2(csvLines.size() <= subtitles.size(), qPrintable(f));  // the CSV is flushed each second, the file as it comes
      for (int i = 0; i < subtitles.size(); ++i) {
        const Subtitle& t = subtitles[i];
        QVERIFY2(t.text.startsWith(QStringLiteral("→ 右 ")), qPrintable(t.text));
        const int n = t.text.mid(4).toInt();
        QVERIFY2(n >= 0 && n < rowsUs.size() && !offByMs.contains(n), qPrintable(t.text));
        QVERIFY(startsUs.contains(f));
        offByMs.insert(n, (startsUs.value(f) + t.atS * 1e6 - rowsUs[n]) / 1000.0);
        if (i >= csvLines.size()) continue;
        const QString time = csvLines[i].section(QLatin1Char(','), 0, 0);
        QVERIFY2(std::abs(time.toDouble() - t.atS) <= 0.0015, qPrintable(time));  // the file's milliseconds are rounded, the CSV's cut
        QCOMPARE(csvLines[i].mid(time.size()), QStringLiteral(",%1,out,#QJUG2wPTZ05,\"右 %1, \"\"quoted\"\"\",good").arg(n));
      }
    }
    // Killed: what was made in the last second before the kill may be lost.
    for (int n = 0; n < rowsUs.size(); ++n)
      if (!killed || rowsUs[n] < endUs - 1500000) QVERIFY2(offByMs.contains(n), qPrintable(QStringLiteral("row %1 of %2").arg(n).arg(rowsUs.size())));
    QVector<double> offs;
    for (double off : offByMs) offs.push_back(std::abs(off));
    std::sort(offs.begin(), offs.end());
    QVERIFY(!offs.isEmpty());
    qInfo("%d rows, off by %.1f ms at the middle, %.1f ms at most", int(offs.size()), offs[offs.size() / 2], offs.back());
    QVERIFY2(offs[offs.size() / 2] <= 34, qPrintable(QString::number(offs[offs.size() / 2])));
    if (!killed) return;

    // The next start gives the segment the kill cut off its index: every picture it had,
    // its length, its rows as subtitles. (Its file is made to look a minute old: a segment
    // written to in the last half minute may be another panel's, still recording.)
    QString cut;  // (a husk, if the kill came as a segment began, has no picture to keep)
    for (const QString& f : files)
      if (!matroska::HasIndex(folder.filePath(f)) && Probe(folder.filePath(f)).ok) cut = f;
    QVERIFY(!cut.isEmpty());
    const QString cutPath = folder.filePath(cut);
    const Probed before = Probe(cutPath);
    const struct timespec aMinuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(cutPath).constData(), aMinuteAgo, 0) == 0);
    source.Start(*video::ParseVideoAddress(sim.Url().toStdString()), options);
    QElapsedTimer repair;
    repair.start();
    QTRY_VERIFY_WITH_TIMEOUT(matroska::HasIndex(cutPath), 30000);
    qInfo("the cut-off segment (%.2f s) repaired within %lld ms of the start", before.lastS, repair.elapsed());
    source.Stop();
    const Probed after = Probe(cutPath);
    QVERIFY2(after.ok && after.codec == probed && after.frames >= before.frames && std::abs(after.lastS - before.lastS) < 0.1,
             qPrintable(QStringLiteral("%1 pictures to %2 s before, %3 to %4 s after").arg(before.frames).arg(before.lastS).arg(after.frames).arg(after.lastS)));
    if (!QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0")).isEmpty()) {
      const Discovered d = Discover(cutPath);
      QVERIFY2(d.subtitles && d.durationS > after.lastS - 0.05 && d.durationS < after.lastS + 1.25, qPrintable(QString::number(d.durationS)));
    }
    QVERIFY(folder.entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());  // no copy left
    QFile ledger(VideoSource::RecordingsLedger());
    QVERIFY(ledger.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(ledger.readAll()).contains(QDir(folderPath).absolutePath() + QLatin1Char('\t') + cut + QStringLiteral("\twhole\n")));
  }

  // A segment ends by its time or its size, whichever comes first: each ends whole (its
  // length in it), none nears what the helper may write to one file, and the helper that
  // began the recording is the one that ends it.
  void segmentsEndByTimeOrSize_data() {
    QTest::addColumn<QStringList>("camera");  // the simulator's options
    QTest::addColumn<int>("segmentS");
    QTest::addColumn<qint64>("segmentBytes");
    QTest::addColumn<qint64>("recordBytes");  // recorded before it stops
    QTest::addColumn<int>("leastFiles");
    const QStringList usual{QStringLiteral("--video-codec"), QStringLiteral("h264")};
    QTest::addRow("by time") << usual << 2 << qint64(48) << qint64(0) << 3;
    QTest::addRow("by size") << usual << 600 << qint64(1) << qint64(3500000) << 3;
    // Past the 64 MiB the helper may write to a file, within one segment's time.
    QTest::addRow("past 64 MiB in one segment's time")
        << QStringList{QStringLiteral("--video-codec"), QStringLiteral("mjpeg"), QStringLiteral("--video-size"), QStringLiteral("1280x720")} << 600
        << qint64(48) << qint64(70) * 1048576 << 2;
  }
  void segmentsEndByTimeOrSize() {
    QFETCH(QStringList, camera);
    QFETCH(int, segmentS);
    QFETCH(qint64, segmentBytes);
    QFETCH(qint64, recordBytes);
    QFETCH(int, leastFiles);
    if (QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0")).isEmpty()) QSKIP("no gst-discoverer-1.0");
    SimWithVideo sim(75, 0, camera[1], camera.mid(2));
    QTemporaryDir folder;
    VideoSource source(Helper());
    VideoSource::Options options;
    options.recordDir = folder.path();
    options.recordSegmentS = segmentS;
    options.recordSegmentBytes = quint64(segmentBytes) << 20;
    source.Start(*video::ParseVideoAddress(sim.Url().toStdString()), options);
    QTRY_VERIFY_WITH_TIMEOUT(source.CurrentState() == VideoSource::State::Playing, 8000);
    const qint64 pid = source.HelperPid();
    source.Record(true);
    QTRY_VERIFY_WITH_TIMEOUT(source.RecordingState().on, 5000);
    QStringList names{source.RecordingState().segment};
    connect(&source, &VideoSource::recordingChanged, this, [&] {
      if (!names.contains(source.RecordingState().segment)) names << source.RecordingState().segment;
    });
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 90000 && (names.size() <= leastFiles || qint64(source.RecordingState().bytes) < recordBytes) && source.HelperPid() == pid)
      QTest::qWait(100);
    const double rateMBs = source.RecordingState().bytes / 1e6 / (t.elapsed() / 1000.0);
    QCOMPARE(source.HelperPid(), pid);
    QVERIFY2(qint64(source.RecordingState().bytes) >= recordBytes, qPrintable(QStringLiteral("%1 bytes at %2 MB/s").arg(source.RecordingState().bytes).arg(rateMBs)));
    source.Record(false);
    QTRY_VERIFY_WITH_TIMEOUT(!source.RecordingState().on, 5000);
    QCOMPARE(source.HelperPid(), pid);
    source.Stop();
    VideoSource::AwaitEndingHelpers();
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*.mkv")}, QDir::Files, QDir::Name);
    qInfo("%d files at %.1f MB/s", int(files.size()), rateMBs);
    QVERIFY2(files.size() >= leastFiles, qPrintable(files.join(' ')));
    for (const QString& f : files) {
      const qint64 size = QFileInfo(folder.filePath(f)).size();
      // The muxer's own bytes (blocks, clusters, the index) come on top of the pictures.
      QVERIFY2(size <= (segmentBytes << 20) + (segmentBytes << 20) / 32 + 65536, qPrintable(QStringLiteral("%1: %2").arg(f).arg(size)));
      QVERIFY2(Discover(folder.filePath(f)).durationS > 0 && matroska::HasIndex(folder.filePath(f)), qPrintable(f));
    }
  }

  // However it ends in order, the last segment has its index: the view closed, the
  // source gone with its window, the camera gone.
  void anOrderlyEndFinishesTheSegment_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("stopped") << "stopped";
    QTest::newRow("destroyed") << "destroyed";
    QTest::newRow("the camera gone") << "camera";
  }
  void anOrderlyEndFinishesTheSegment() {
    QFETCH(QString, end);
    if (QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0")).isEmpty()) QSKIP("no gst-discoverer-1.0");
    auto sim = std::make_unique<SimWithVideo>(76);
    QTemporaryDir folder;
    auto source = std::make_unique<VideoSource>(Helper());
    VideoSource::Options options;
    options.recordDir = folder.path();
    source->Start(*video::ParseVideoAddress(sim->Url().toStdString()), options);
    QTRY_VERIFY_WITH_TIMEOUT(source->CurrentState() == VideoSource::State::Playing, 8000);
    source->Record(true);
    QTRY_VERIFY_WITH_TIMEOUT(source->RecordingState().on, 5000);
    const QString name = source->RecordingState().segment;
    QTest::qWait(2500);
    const qint64 pid = source->HelperPid();
    if (end == "stopped") source->Stop();
    if (end == "destroyed") source.reset();
    if (end == "camera") {
      sim->Kill();
      QTRY_VERIFY_WITH_TIMEOUT(source->HelperPid() != pid, 10000);
    }
    VideoSource::AwaitEndingHelpers();
    QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(pid), 0) != 0, 3000);
    const Discovered d = Discover(folder.filePath(name));
    QVERIFY2(d.durationS >= 1.5, qPrintable(QStringLiteral("%1: %2 s").arg(name).arg(d.durationS)));
    QVERIFY2(matroska::HasIndex(folder.filePath(name)), qPrintable(name));
  }

  // The limit removes the oldest of this panel's own segments, never a clip, an
  // operator's file or a name the helper made up (nor one of the recorder's form that was
  // there before the helper named it); a kill's husk of ours goes.
  void theLimitRemovesOnlyOurSegments_data() {
    QTest::addColumn<QStringList>("files");   // NAME:KB, with :old for an hour old
    QTest::addColumn<QStringList>("ledger");  // what this panel recorded there
    QTest::addColumn<QString>("current");     // the segment just begun, as the helper says
    QTest::addColumn<int>("limitKb");
    QTest::addColumn<QStringList>("removed");
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString a = QStringLiteral("20270101-000000.mkv"), b = QStringLiteral("20270101-001000.mkv");
    QTest::newRow("the oldest of ours past the limit, with its rows")
        << QStringList{a + ":300", "20270101-000000.csv:10", b + ":300", now + ".mkv:10"} << QStringList{a, b} << now + ".mkv" << 400
        << QStringList{"20270101-000000.csv", a};
    QTest::newRow("clips, the operator's own and small old files stay")
        << QStringList{"20260101-000000-clip.mkv:900:old", "mine.mkv:900:old", "mine.csv:5:old", "20200101-000000.mkv:1:old", a + ":300",
                       now + ".mkv:10"}
        << QStringList{a} << now + ".mkv" << 100 << QStringList{a};
    QTest::newRow("a name not the recorder's, or not of now, is not taken")
        << QStringList{a + ":300", "99999999-999900.mkv:900", "20200101-000000.mkv:900"} << QStringList{a} << "99999999-999900.mkv" << 100
        << QStringList{a};
    QTest::newRow("a time far from now is not taken")
        << QStringList{a + ":300", "20200101-000000.mkv:900"} << QStringList{a} << "20200101-000000.mkv" << 100 << QStringList{a};
    QTest::newRow("a husk of ours goes, the current one never")
        << QStringList{"20270101-000000.mkv:1:old", now + ".mkv:900"} << QStringList{a} << now + ".mkv" << 100 << QStringList{a};
    QTest::newRow("whole or cut, ours all the same")
        << QStringList{a + ":300", b + ":300", now + ".mkv:10"} << QStringList{a + "|whole", b + "|cut"} << now + ".mkv" << 400
        << QStringList{a};
    QTest::newRow("within the limit nothing goes") << QStringList{a + ":300", b + ":300"} << QStringList{a, b} << QString() << 1000
                                                    << QStringList{};
    // The helper started after the file was made ("late"): named as its segment, the
    // operator's file is not entered, and the next segment's trim leaves it.
    QTest::newRow("a file of now made before the helper is not taken")
        << QStringList{a + ":300", now + ".mkv:900"} << QStringList{a} << "late:" + now + ".mkv" << 100 << QStringList{a};
  }
  void theLimitRemovesOnlyOurSegments() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, ledger);
    QFETCH(QString, current);
    QFETCH(int, limitKb);
    QFETCH(QStringList, removed);
    const bool late = current.startsWith(QLatin1String("late:"));
    if (late) current.remove(0, 5);
    const QDateTime helperSince = QDateTime::currentDateTimeUtc().addSecs(late ? 5 : -60);
    QTemporaryDir folder, config;
    QDir dir(folder.path());
    QVERIFY(MakeFiles(dir, files));
    const QString ledgerPath = config.filePath(QStringLiteral("recorded"));
    QVERIFY(WriteLedger(ledgerPath, dir, ledger));
    QStringList ours;
    for (const QString& entry : ledger) ours << entry.section(QLatin1Char('|'), 0, 0);
    const QStringList before = dir.entryList(QDir::Files, QDir::Name);
    VideoSource::TrimRecordingsNow(ledgerPath, folder.path(), quint64(limitKb) * 1024, current, QDateTime::currentDateTimeUtc(), helperSince);
    if (late) {  // the next segment's turn: the file named before is no longer the current one
      VideoSource::TrimRecordingsNow(ledgerPath, folder.path(), quint64(limitKb) * 1024, QString(), QDateTime::currentDateTimeUtc(), helperSince);
      current.clear();
    }
    QStringList gone;
    for (const QString& f : before)
      if (!dir.exists(f)) gone << f;
    QCOMPARE(gone, removed);
    // Ours that are finished are read-only, with their rows; the current one and the
    // files not ours are left as they were.
    for (const QString& f : dir.entryList(QDir::Files, QDir::Name)) {
      const QString video = QFileInfo(f).completeBaseName() + QStringLiteral(".mkv");
      const bool finished = ours.contains(video) && video != current;
      const bool writable = QFileInfo(dir.filePath(f)).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
      QVERIFY2(writable != finished, qPrintable(f));
    }
  }

  // What the next start repairs: this panel's segments with no word yet of what became of
  // them, that nothing has written to for a while; never a husk, a link or another's file.
  // The files a helper records into are the panel's: made hidden, handed over open on
  // the helper's socket, named (and noted in the ledger) by the panel once the helper says
  // it began one. What a helper or a panel killed left behind is settled: a file written
  // into is kept under a recorder's name, one never written is removed.
  void theHelpersFilesAreThePanels() {
    QTemporaryDir folder, config;
    const QString recordings = folder.filePath(QStringLiteral("made/here"));
    QVERIFY(QDir().mkpath(recordings));
    // A panel killed while its helper held two files: one written into, one not.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    QVERIFY(gone > 0 && ::waitpid(gone, nullptr, 0) == gone);
    const QString leftBase = recordings + QStringLiteral("/.zelk-next-%1-").arg(gone);
    const auto make = [](const QString& path, const QByteArray& bytes) {
      QFile f(path);
      return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(make(leftBase + QStringLiteral("1.mkv"), QByteArray(5000, 'x')) && make(leftBase + QStringLiteral("1.csv"), "rows"));
    QVERIFY(make(leftBase + QStringLiteral("2.mkv"), {}) && make(leftBase + QStringLiteral("2.csv"), {}));
    const QString ledger = config.filePath(QStringLiteral("recorded"));
    video::SegmentFiles files(ledger);
    QStringList named;
    connect(&files, &video::SegmentFiles::named, this, [&](unsigned, const QString& name) { named << name; });
    const int helperEnd = files.Begin(recordings);
    QVERIFY(helperEnd >= 0);
    files.Offer(2);
    // What the helper gets: a number and two regular files open for writing, in order.
    const auto take = [&](unsigned* number, int fds[2]) {
      char text[16] = {};
      iovec part{text, sizeof text - 1};
      alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
      msghdr m{};
      m.msg_iov = &part;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      pollfd p{helperEnd, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1 || ::recvmsg(helperEnd, &m, MSG_CMSG_CLOEXEC) <= 0) return false;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      if (!c || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(2 * sizeof(int))) return false;
      std::memcpy(fds, CMSG_DATA(c), 2 * sizeof(int));
      *number = QByteArray(text).toUInt();
      return true;
    };
    unsigned first = 0, second = 0;
    int a[2] = {-1, -1}, b[2] = {-1, -1};
    QVERIFY(take(&first, a) && take(&second, b));
    QVERIFY(first != second);
    struct stat st {};
    QVERIFY(::fstat(a[0], &st) == 0 && S_ISREG(st.st_mode) && (::fcntl(a[0], F_GETFL) & O_ACCMODE) == O_WRONLY);
    // Only the panel's hidden files stand there until one is begun; the killed panel's
    // empty pair is gone, its written one kept under a recorder's name.
    QTRY_COMPARE(QDir(recordings).entryList({QStringLiteral("*.mkv")}, QDir::Files).size(), 1);
    const QString kept = QDir(recordings).entryList({QStringLiteral("*.mkv")}, QDir::Files).value(0);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}\\.mkv$")).match(kept).hasMatch(), qPrintable(kept));
    QCOMPARE(QFileInfo(recordings + QLatin1Char('/') + kept).size(), 5000);
    QVERIFY(QFile::exists(recordings + QLatin1Char('/') + QFileInfo(kept).completeBaseName() + QStringLiteral(".csv")));
    QVERIFY(!QFile::exists(leftBase + QStringLiteral("2.mkv")) && !QFile::exists(leftBase + QStringLiteral("2.csv")));
    QCOMPARE(::write(a[0], "segment", 7), 7);
    QCOMPARE(::write(a[1], "rows\n", 5), 5);
    // Begun, said twice, and a number never given: one name, the panel's, of the time said.
    const QDateTime at = QDateTime::fromString(QStringLiteral("20270104-101112"), QStringLiteral("yyyyMMdd-HHmmss"));
    files.Began(first, QDateTime(at.date(), at.time(), Qt::UTC));
    files.Began(first, QDateTime(at.date(), at.time(), Qt::UTC).addSecs(5));
    files.Began(999, QDateTime(at.date(), at.time(), Qt::UTC).addSecs(9));
    QTRY_COMPARE(named, QStringList{QStringLiteral("20270104-101112.mkv")});
    QTest::qWait(100);
    QCOMPARE(named.size(), 1);
    QCOMPARE(QFileInfo(recordings + QStringLiteral("/20270104-101112.mkv")).size(), 7);
    QCOMPARE(QFileInfo(recordings + QStringLiteral("/20270104-101112.csv")).size(), 5);
    // Topped up to two ahead.
    files.Offer(2);
    unsigned third = 0;
    int c[2] = {-1, -1};
    QVERIFY(take(&third, c));
    // The helper is killed: it wrote into the second file and never said so.
    QCOMPARE(::write(b[0], "cut off", 7), 7);
    for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1], helperEnd}) ::close(fd);
    files.End();
    QTRY_COMPARE(QDir(recordings).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".zelk-next-")), QStringList{});
    const QStringList mkvs = QDir(recordings).entryList({QStringLiteral("*.mkv")}, QDir::Files, QDir::Name);
    QCOMPARE(mkvs.size(), 3);  // the killed panel's, the one begun, the one cut off
    QFile in(ledger);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString dir = QDir(recordings).absolutePath();
    for (const QString& m : mkvs) QVERIFY2(lines.contains(dir + QLatin1Char('\t') + m), qPrintable(m + QLatin1Char(' ') + lines.join(' ')));
    QCOMPARE(lines.size(), 3);
  }
  // A folder that cannot be made is said, and nothing is handed over.
  void aFolderThatCannotBeMadeIsSaid() {
    QTemporaryDir folder, config;
    QFile blocker(folder.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    video::SegmentFiles files(config.filePath(QStringLiteral("recorded")));
    int failed = 0;
    connect(&files, &video::SegmentFiles::folderFailed, this, [&] { ++failed; });
    const int helperEnd = files.Begin(folder.filePath(QStringLiteral("file/below")));
    QVERIFY(helperEnd >= 0);
    files.Offer(2);
    QTRY_COMPARE(failed, 1);
    pollfd p{helperEnd, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 0), 0);
    ::close(helperEnd);
  }
  void aRepairTakesOnlyOurSettledSegments_data() {
    QTest::addColumn<QStringList>("files");   // NAME:KB, with :old for an hour old; NAME>TARGET a link
    QTest::addColumn<QStringList>("ledger");  // NAME or NAME|MARK
    QTest::addColumn<QStringList>("asked");
    const QString a = QStringLiteral("20270101-000000.mkv"), b = QStringLiteral("20270101-001000.mkv");
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".mkv");
    QTest::newRow("ours, settled, oldest first") << QStringList{b + ":300:old", a + ":300:old"} << QStringList{a, b} << QStringList{a, b};
    QTest::newRow("known whole or cut: not again") << QStringList{a + ":300:old", b + ":300:old"} << QStringList{a + "|whole", b + "|cut"}
                                                    << QStringList{};
    QTest::newRow("one still being written") << QStringList{a + ":300:old", now + ":300"} << QStringList{a, now} << QStringList{a};
    QTest::newRow("a husk, a link, one gone") << QStringList{a + ":1:old", b + ">mine.mkv", "mine.mkv:300:old"}
                                               << QStringList{a, b, "20270101-002000.mkv"} << QStringList{};
    QTest::newRow("not ours, or not the recorder's name") << QStringList{a + ":300:old", "mine.mkv:300:old", "--x.mkv:300:old"}
                                                           << QStringList{"mine.mkv", "--x.mkv"} << QStringList{};
  }
  void aRepairTakesOnlyOurSettledSegments() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, ledger);
    QFETCH(QStringList, asked);
    QTemporaryDir folder, config;
    QDir dir(folder.path());
    QVERIFY(MakeFiles(dir, files));
    // A copy an earlier run left half made goes before the helper is asked again.
    QFile half(dir.filePath(video::RepairCopyName(QStringLiteral("20270101-000000.mkv"))));
    QVERIFY(half.open(QIODevice::WriteOnly) && half.write("half") == 4);
    half.close();
    const QString ledgerPath = config.filePath(QStringLiteral("recorded"));
    QVERIFY(WriteLedger(ledgerPath, dir, ledger));
    QCOMPARE(video::RepairCandidates(ledgerPath, folder.path(), 64), asked);
    QCOMPARE(half.exists(), !asked.contains(QStringLiteral("20270101-000000.mkv")));
  }

  // The helper's word carried out: a copy it made takes the segment's place (read-only,
  // its time kept); anything else leaves the segment as it was; the ledger says which,
  // so no start asks again.
  void aRepairsWordIsCarriedOut_data() {
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("copy");  // "file", "link" or none
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QString>("mark");
    QTest::newRow("made") << "made" << "file" << true << "whole";
    QTest::newRow("made, but no copy there") << "made" << QString() << false << "cut";
    QTest::newRow("made, but the copy is a link") << "made" << "link" << false << "cut";
    QTest::newRow("failed, half a copy") << "failed" << "file" << false << "cut";
    QTest::newRow("whole already") << "whole" << QString() << false << "whole";
  }
  void aRepairsWordIsCarriedOut() {
    QFETCH(QString, said);
    QFETCH(QString, copy);
    QFETCH(bool, placed);
    QFETCH(QString, mark);
    QTemporaryDir folder, config;
    QDir dir(folder.path());
    const QString name = QStringLiteral("20270101-000000.mkv"), other = QStringLiteral("20270101-001000.mkv");
    const QDateTime recorded = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& n : {name, other}) {
      QFile f(dir.filePath(n));
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("cut off") == 7 && f.flush() && f.setFileTime(recorded, QFileDevice::FileModificationTime));
      f.close();
      QVERIFY(f.setPermissions(QFile::ReadOwner));  // sealed, as every finished segment
    }
    const QString copyPath = dir.filePath(video::RepairCopyName(name));
    if (copy == QLatin1String("file")) {
      QFile f(copyPath);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("whole") == 5);
    } else if (copy == QLatin1String("link")) {
      QVERIFY(QFile::link(dir.filePath(other), copyPath));
    }
    const QString ledgerPath = config.filePath(QStringLiteral("recorded"));
    QVERIFY(WriteLedger(ledgerPath, dir, {name, other}));
    const QString here = dir.absolutePath() + QLatin1Char('\t');
    QCOMPARE(video::SettleRepair(ledgerPath, folder.path(), name, said), placed);
    QFile result(dir.filePath(name));
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), QByteArray(placed ? "whole" : "cut off"));
    const QFileInfo f(dir.filePath(name));
    QVERIFY(!(f.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)));  // (a User flag is what root may)
    QVERIFY(std::abs(f.lastModified().secsTo(recorded)) <= 1);
    QVERIFY2(!QFileInfo(copyPath).exists() && !QFileInfo(copyPath).isSymLink(), "no copy is left");
    QFile other_(dir.filePath(other));
    QVERIFY(other_.open(QIODevice::ReadOnly) && other_.readAll() == "cut off");  // what a link pointed at is untouched
    QFile l(ledgerPath);
    QVERIFY(l.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(l.readAll()), here + name + QLatin1Char('\t') + mark + QLatin1Char('\n') + here + other + QLatin1Char('\n'));
  }

  // A limit below one segment would remove each one as the next began: refused, said.
  void aLimitBelowASegmentIsRefused() {
    Panel p(false);
    WriteSettings("[video]\nrecord-limit = 10 MB\n");
    p.LoadSettings();
    p.dlg->SaySettingsProblems();
    QVERIFY2(p.prompter.boxes.size() == 1 && p.prompter.boxes[0].text.contains(QStringLiteral("录像空间上限“10 MB”小于一个录像段，应至少为 48 MB")),
             qPrintable(p.prompter.boxes.value(0).text));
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

  // What the panel sends while it records is in the recording: each frame as a subtitle
  // and a CSV line, with its meaning as the traffic window shows it.
  void theFramesSentAreInTheRecording() {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) QSKIP("no ffmpeg");
    QTemporaryDir folder;
    Panel p(false);
    WriteSettings("[video]\nrecord-dir = " + folder.path().toUtf8() + "\n");
    p.LoadSettings();
    p.Open();
    SimWithVideo sim(74);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    view->Source().Record(true);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().RecordingState().on, 5000);
    p.Press(IDC_RIGHT);
    QTest::qWait(200);
    p.Release(IDC_RIGHT);
    const QStringList sent = p.pty.TakeFrames(2);
    QCOMPARE(sent.size(), 2);
    QTest::qWait(1200);  // the CSV is written out each second
    view->Source().Record(false);
    QTRY_VERIFY_WITH_TIMEOUT(!view->Source().RecordingState().on, 5000);
    const QString name = QDir(folder.path()).entryList({QStringLiteral("*.mkv")}, QDir::Files).value(0);
    QStringList shown;
    for (const Subtitle& t : Subtitles(folder.filePath(name))) shown << t.text;
    QFile csv(folder.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(csv.readAll());
    // The two newest frames out in the traffic record are the ones sent.
    const zelk::TrafficRing& ring = TestTraffic().Ring();
    QStringList meanings;
    for (std::uint64_t seq = ring.Next(); seq > ring.First() && meanings.size() < 2; --seq)
      if (const zelk::TrafficEntry* e = ring.At(seq - 1); e && e->way == zelk::Way::Out) meanings.prepend(QString::fromStdString(e->meaning));
    QCOMPARE(meanings.size(), 2);
    for (int i = 0; i < 2; ++i) {
      const QString &frame = sent[i], &meaning = meanings[i];
      QVERIFY2(shown.contains(QStringLiteral("→ ") + meaning), qPrintable(shown.join(QStringLiteral(" | "))));
      QVERIFY2(rows.contains(QStringLiteral(",out,%1").arg(frame)) && rows.contains(QStringLiteral(",%1,good\n").arg(meaning)), qPrintable(rows));
    }
    view->close();
  }

  // The operator's way: the view's button, the time and size in its status line, and a
  // full disk said in a box while the picture and the line go on.
  void theViewsButtonRecordsAndAFullDiskIsSaid() {
    SmallDisk disk;
    if (!disk.Mounted()) QSKIP("no tmpfs of its own (needs root)");
    Panel p(false);
    WriteSettings("[video]\nrecord-dir = " + disk.Path().toUtf8() + "\n");
    p.LoadSettings();
    p.Open();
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
    p.Press(IDC_RIGHT);
    p.Release(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(2).size(), 2);
    view->close();
  }
};

QTEST_MAIN(RecordTest)
#include "record_test.moc"
