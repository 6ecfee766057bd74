// Review: a recording made from the simulator's camera with the line in it, played back
// by the sandboxed helper. The picture goes where the rows and the timeline send it,
// within a picture; a clip is the span as it was recorded; reviewing sends nothing.
#include "FrameShare.h"
#include "HelperWords.h"
#include "Panel.h"
#include "ReviewRows.h"
#include "ReviewWindow.h"
#include "SimWithVideo.h"
#include "VideoSource.h"
#include "VideoView.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTimeZone>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace {

// Each picture's time in a file, as ffprobe reads it.
QVector<double> PictureTimes(const QString& file) {
  QProcess ffprobe;
  ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                           QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                           QStringLiteral("json"), file});
  QVector<double> times;
  if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return times;
  const QJsonArray packets = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object().value(QStringLiteral("packets")).toArray();
  for (const auto& p : packets) times << p.toObject().value(QStringLiteral("pts_time")).toString().toDouble();
  std::sort(times.begin(), times.end());
  return times;
}

// The CSV's rows without its header.
QStringList CsvRows(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList rows = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (!rows.isEmpty()) rows.removeFirst();
  return rows;
}

// The picture stands at what the helper shows once no newer one comes for a while.
qint64 SettledAt(VideoSource& source) {
  qint64 last = -2;
  for (int i = 0; i < 100; ++i) {
    QTest::qWait(60);
    const qint64 now = source.PictureFileUs();
    if (now == last && now >= 0) return now;
    last = now;
  }
  return -1;
}

}  // namespace

Q_DECLARE_METATYPE(std::string)

class ReviewTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_folder;
  QString m_file;
  QVector<double> m_pictures;  // the recording's, by ffprobe

 private slots:
  // One recording for every test: about six seconds of the simulator's camera at 30 a
  // second while the panel sends motions, stopped in order.
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) QSKIP("no ffprobe");
    Panel p(false);
    WriteSettings("[video]\nrecord-dir = " + m_folder.path().toUtf8() + "\n");
    p.LoadSettings();
    p.Open();
    SimWithVideo sim(75);
    VideoView* view = p.dlg->OpenVideo(sim.Url());
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().CurrentState() == VideoSource::State::Playing, 8000);
    view->Source().Record(true);
    QTRY_VERIFY_WITH_TIMEOUT(view->Source().RecordingState().on, 5000);
    for (const int id : {IDC_RIGHT, IDC_LEFT, IDC_UP, IDC_RIGHT}) {
      QTest::qWait(700);
      p.Press(id);
      QTest::qWait(400);
      p.Release(id);
    }
    QTest::qWait(1500);  // the CSV is written out each second
    view->Source().Record(false);
    QTRY_VERIFY_WITH_TIMEOUT(!view->Source().RecordingState().on, 5000);
    view->close();
    m_file = m_folder.filePath(QDir(m_folder.path()).entryList({QStringLiteral("*.mkv")}, QDir::Files).value(0));
    m_pictures = PictureTimes(m_file);
    QVERIFY2(m_pictures.size() > 100, qPrintable(m_file));
    QCOMPARE(CsvRows(QFileInfo(m_file).path() + QLatin1Char('/') + QFileInfo(m_file).completeBaseName() + QStringLiteral(".csv")).size(), 8);
  }

  // A recording's CSV is outside input: the helper keeps only rows of the recorder's own
  // form, one line each, with clean bounded fields; whatever else is in the file is
  // passed over without taking a good row with it.
  void theRowsOfAFileAreReadSafely_data() {
    QTest::addColumn<std::string>("csv");
    QTest::addColumn<QStringList>("rows");  // ms|way|bytes|meaning
    const std::string header = "video_s,time_ms,direction,bytes,meaning,checksum\n";
    const std::string good = "9.000,1,out,#B,after,good\n";
    QTest::newRow("the recorder's own") << header + "1.250,10.5,out,#QJUG2wGSY325B,pan at a speed 50,good\n0.5,11,link,,opened,none\n"
                                       << QStringList{"500|link||opened", "1250|out|#QJUG2wGSY325B|pan at a speed 50"};
    QTest::newRow("quotes, commas, a line end and Chinese")
        << "2.000,1,in,\"a,b\",\"say \"\"hi\"\"\nthere 右\",none\r\n" + good
        << QStringList{"2000|in|a,b|say \"hi\" there 右", "9000|out|#B|after"};
    QTest::newRow("a tab and a byte that is no character") << std::string("1.000,1,out,a\tb,x\xff\xfey,good\n")
                                                           << QStringList{"1000|out|a b|x\uFFFD\uFFFDy"};
    QTest::newRow("times and ways not the recorder's")
        << "-1.000,1,out,a,b,good\n1.2345,1,out,a,b,good\n1.,1,out,a,b,good\nx,1,out,a,b,good\n1.000,1,sideways,a,b,good\n" + good
        << QStringList{"9000|out|#B|after"};
    QTest::newRow("too few and too many fields") << "1.000,1,out,a,b\n1.000,1,out,a,b,good,more\n" + good << QStringList{"9000|out|#B|after"};
    QTest::newRow("a record past its bound, a quote left open in it")
        << "1.000,1,out,\"" + std::string(video::kCsvRecordMax + 10, 'x') + "\n" + good << QStringList{"9000|out|#B|after"};
    QTest::newRow("a quote left open at the end") << good + "1.000,1,out,\"abc" << QStringList{"9000|out|#B|after"};
    QTest::newRow("a long meaning cut at a character")
        << "1.000,1,out,a," + std::string(video::kRowMeaningMax - 1, 'm') + "右,good\n"
        << QStringList{"1000|out|a|" + QString(int(video::kRowMeaningMax - 1), QLatin1Char('m'))};
    QTest::newRow("controls of the text's direction, shown by name")
        << std::string("1.000,1,in,a,\xE2\x80\xAElive\xE2\x81\xA6x\xD8\x9C,good\n") << QStringList{"1000|in|a|<U+202E>live<U+2066>x<U+061C>"};
    QTest::newRow("out of order, in order of time") << std::string("3.000,1,out,c,c,good\n1.000,1,out,a,a,good\n2.000,1,in,b,b,good\n")
                                                    << QStringList{"1000|out|a|a", "2000|in|b|b", "3000|out|c|c"};
  }
  void theRowsOfAFileAreReadSafely() {
    QFETCH(std::string, csv);
    QFETCH(QStringList, rows);
    std::size_t count = 0;
    const std::string handed = video::RowsFromCsv(csv, video::kSnapshotBytes, &count);
    QCOMPARE(count, std::size_t(rows.size()));
    QStringList read;
    for (const video::ReviewRow& r : video::ReadRows(handed))
      read << QStringLiteral("%1|%2|%3|%4")
                  .arg(r.ms)
                  .arg(r.way == video::ReviewRow::Way::Out ? "out" : r.way == video::ReviewRow::Way::In ? "in" : "link")
                  .arg(QString::fromStdString(r.bytes), QString::fromStdString(r.meaning));
    QCOMPARE(read, rows);
  }

  // The hand-over is bounded (a row that does not fit is not cut), lines that are not
  // rows are dropped, and the helper's review words are read strictly.
  void theHandOverAndTheWordsAreBounded() {
    const std::string csv = "1.000,1,out,a,b,good\n2.000,1,out,a,b,good\n";
    std::size_t count = 0;
    QCOMPARE(video::RowsFromCsv(csv, 22, &count), std::string("1000\tout\ta\tb\n"));
    QCOMPARE(count, std::size_t(1));
    QCOMPARE(video::ReadRows("5\tout\ta\tb\nx\tout\ta\tb\n-5\tout\ta\tb\n6\tup\ta\tb\n7\tin\ta\n8\tin\ta\tb\tc\n").size(), std::size_t(2));
    const std::string clip = video::ClipCsv("video_s,x\n0.900,1,out,a,b,good\n1.000,2,in,\"q,\"\"\",b,good\n2.500,3,out,a,b,good\n3.100,4,out,a,b,good\n", 1000, 3000);
    QCOMPARE(clip, std::string("video_s,time_ms,direction,bytes,meaning,checksum\n0.000,2,in,\"q,\"\"\",b,good\n1.500,3,out,a,b,good\n"));
    // A recording's formulas and bytes that are no character reach no clip.
    const std::string formulas("1.000,2,in,=HYPERLINK(\"x\"),@SUM(1),good\n1.100,3,in,a\xff\0b,-1,good\n", 64);
    QCOMPARE(video::ClipCsv(formulas, 1000, 3000),
             std::string("video_s,time_ms,direction,bytes,meaning,checksum\n0.000,2,in,\"'=HYPERLINK(\"\"x\"\")\",'@SUM(1),good\n"
                         "0.100,3,in,a\\xFF\\x00b,'-1,good\n"));
    const video::Notice rows = video::ReadNotice("review rows 3 120"), length = video::ReadNotice("review length 5958654712");
    QVERIFY(rows.kind == video::Notice::Kind::Review && rows.text == "rows" && rows.dropped == 3 && rows.bytes == 120);
    QVERIFY(length.kind == video::Notice::Kind::Review && length.bytes == 5958654712u);
    QVERIFY(video::ReadNotice("review end").kind == video::Notice::Kind::Review);
    for (const char* bad : {"review", "review rows 3", "review rows 3 67108865", "review length", "review length -5", "review end x", "review seek 5"})
      QVERIFY2(video::ReadNotice(bad).kind == video::Notice::Kind::Unknown, bad);
  }

  // It opens paused at its first picture, knows its length, and lists the eight frames
  // sent; the timeline marks the four starts and four stops. Nothing reaches the line.
  void aRecordingOpensAtItsFirstPictureWithItsRows() {
    Panel p(false);
    p.Open();
    p.pty.Frames(300);  // whatever opening the port sent
    ReviewWindow* review = p.dlg->OpenReview(m_file);
    VideoSource& source = review->Source();
    QTRY_VERIFY_WITH_TIMEOUT(source.CurrentState() == VideoSource::State::Playing, 8000);
    QTRY_COMPARE_WITH_TIMEOUT(source.Rows().size(), std::size_t(8), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(source.ReviewState().lengthUs > 0, 5000);
    QVERIFY(!source.ReviewState().playing);
    QVERIFY(std::abs(SettledAt(source) - m_pictures.first() * 1e6) <= 1000);
    QVERIFY2(std::abs(source.ReviewState().lengthUs / 1e6 - m_pictures.last()) < 0.1,
             qPrintable(QStringLiteral("%1 against %2").arg(source.ReviewState().lengthUs).arg(m_pictures.last())));
    QTRY_VERIFY_WITH_TIMEOUT(!review->Timeline()->Marks().empty(), 5000);
    const auto& marks = review->Timeline()->Marks();
    QCOMPARE(std::count_if(marks.begin(), marks.end(), [](const auto& m) { return m.second == ReviewTimeline::Mark::Start; }), 4);
    QCOMPARE(std::count_if(marks.begin(), marks.end(), [](const auto& m) { return m.second == ReviewTimeline::Mark::Stop; }), 4);
    QCOMPARE(review->Table()->model()->rowCount(), 8);
    QCOMPARE(review->CurrentRow(), -1);  // the first picture comes before the first frame
    QVERIFY(source.SandboxMissing() == QString() || !source.SandboxOff());
    QVERIFY(p.pty.Frames(300).isEmpty());
    review->close();
  }

  // A file that is not there, or not a recording, is said as such; nothing hangs.
  void aFileThatIsNoRecordingIsSaid() {
    Panel p(false);
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("junk.mkv")));
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write(QByteArray(100000, 'z')) > 0);
    junk.close();
    for (const QString& file : {dir.filePath(QStringLiteral("none.mkv")), junk.fileName()}) {
      ReviewWindow* review = p.dlg->OpenReview(file);
      QTRY_COMPARE_WITH_TIMEOUT(review->Source().CurrentState(), VideoSource::State::Failed, 8000);
      QVERIFY(review->Source().Rows().empty());
      const QLabel* status = review->findChild<QLabel*>(QStringLiteral("status"));
      QVERIFY(status && status->text().startsWith(QStringLiteral("无法打开录像")));
    }
  }

  // A file cut off (a copy cut short, a disk that failed) says where its pictures end,
  // once it is played there, and the timeline ends there; one of a header only says it
  // has no picture.
  void aFileCutOffSaysWhereItsPicturesEnd() {
    QFile whole(m_file);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const int cluster = bytes.indexOf(QByteArray::fromHex("1F43B675"));
    QVERIFY(cluster > 0);
    QTemporaryDir dir;
    const QString header = dir.filePath(QStringLiteral("header.mkv")), cut = dir.filePath(QStringLiteral("cut.mkv"));
    for (const auto& [name, n] : {std::pair<QString, int>{header, cluster}, {cut, int(bytes.size() * 0.4)}}) {
      QFile part(name);
      QVERIFY(part.open(QIODevice::WriteOnly) && part.write(bytes.left(n)) == n);
    }
    Panel p(false);
    ReviewWindow* review = p.dlg->OpenReview(header);
    const QLabel* status = review->findChild<QLabel*>(QStringLiteral("status"));
    QTRY_VERIFY_WITH_TIMEOUT(status->text() == QStringLiteral("录像中没有画面"), 8000);
    review = p.dlg->OpenReview(cut);
    VideoSource& source = review->Source();
    QTRY_VERIFY_WITH_TIMEOUT(source.PictureFileUs() == 0 && source.ReviewState().lengthUs > 5000000, 8000);
    source.Play();
    QTRY_VERIFY_WITH_TIMEOUT(source.ReviewState().ended, 10000);
    const qint64 cutAt = source.ReviewState().cutAtUs;
    QVERIFY2(cutAt > 1000000 && cutAt < 0.5 * m_pictures.last() * 1e6, qPrintable(QString::number(cutAt)));
    QCOMPARE(source.ReviewState().lengthUs, cutAt);
    QCOMPARE(review->Timeline()->AtX(review->Timeline()->width() - 1), cutAt);
    QVERIFY2(status->text().contains(QStringLiteral("录像在 %1 处中断，此后没有画面").arg(ReviewClock(cutAt, true))), qPrintable(status->text()));
    review->close();
  }

  // A click on a row brings the picture shown at that row's time (within one picture)
  // and the row is the current one; stepping moves one picture; playing goes on from
  // there, and at the end Play starts again from the first picture.
  void theRowsAndTheTimelineMoveThePicture() {
    Panel p(false);
    ReviewWindow* review = p.dlg->OpenReview(m_file);
    VideoSource& source = review->Source();
    // The picture shown at a time: the last one at or before it (a recording's pictures
    // come unevenly, and carry no duration).
    const auto shownAt = [this](qint64 us) {
      const auto after = std::upper_bound(m_pictures.begin(), m_pictures.end(), us / 1e6 + 1e-6);
      return qint64(std::llround(*std::prev(after == m_pictures.begin() ? std::next(after) : after) * 1e6));
    };
    const auto landsOn = [&](qint64 us, const QString& what) {
      const qint64 wanted = shownAt(us);
      QTRY_VERIFY2_WITH_TIMEOUT(std::abs(source.PictureFileUs() - wanted) <= 1000,
                                qPrintable(QStringLiteral("%1 at %2 µs: the picture at %3, not %4").arg(what).arg(us).arg(source.PictureFileUs()).arg(wanted)),
                                5000);
      const qint64 at = SettledAt(source);
      QVERIFY2(std::abs(at - wanted) <= 1000, qPrintable(QStringLiteral("%1 at %2 µs: settled at %3, not %4").arg(what).arg(us).arg(at).arg(wanted)));
    };
    source.Seek(2500000);  // before the helper has its first picture: it waits for it
    landsOn(2500000, QStringLiteral("the first seek"));
    QTRY_COMPARE_WITH_TIMEOUT(source.Rows().size(), std::size_t(8), 8000);
    QTableView* table = review->Table();
    for (const int row : {3, 0, 7, 4}) {
      table->scrollTo(table->model()->index(row, 3));
      QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 3)).center());
      const qint64 rowUs = source.Rows()[std::size_t(row)].ms * 1000;
      landsOn(rowUs, QStringLiteral("row %1").arg(row));
      QString times;
      for (const auto& r : source.Rows()) times += QString::number(r.ms) + QLatin1Char(' ');
      QVERIFY2(review->CurrentRow() == row,
               qPrintable(QStringLiteral("current %1, picture at %2 µs, rows at %3").arg(review->CurrentRow()).arg(source.PictureFileUs()).arg(times)));
    }
    // Steps: the next pictures in the file, one each (the first is the one a seek's
    // landing held back).
    for (int i = 0; i < 3; ++i) {
      const qint64 before = SettledAt(source);
      const auto next = std::upper_bound(m_pictures.begin(), m_pictures.end(), before / 1e6 + 1e-4);
      QVERIFY(next != m_pictures.end());
      source.Step();
      QTRY_VERIFY_WITH_TIMEOUT(source.PictureFileUs() != before, 5000);
      QVERIFY2(std::abs(SettledAt(source) / 1e6 - *next) < 0.001, qPrintable(QStringLiteral("step %1: %2").arg(i).arg(*next)));
    }
    // On the timeline: a press seeks where it is pressed.
    ReviewTimeline* timeline = review->Timeline();
    const int x = timeline->width() / 4;
    QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(x, timeline->height() / 2));
    landsOn(timeline->AtX(x), QStringLiteral("the timeline"));
    // Played from there, paused, and played to the end; Play then starts afresh.
    const qint64 from = SettledAt(source);
    source.Play();
    QTRY_VERIFY_WITH_TIMEOUT(source.ReviewState().playing, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(source.PictureFileUs() > from + 500000, 5000);
    source.Pause();
    QTRY_VERIFY_WITH_TIMEOUT(!source.ReviewState().playing, 3000);
    const qint64 paused = SettledAt(source);
    QTest::qWait(500);
    QCOMPARE(source.PictureFileUs(), paused);
    source.Play();
    QTRY_VERIFY_WITH_TIMEOUT(source.ReviewState().ended, 15000);
    QVERIFY(std::abs(SettledAt(source) / 1e6 - m_pictures.last()) < 0.002);
    source.Play();
    QTRY_VERIFY_WITH_TIMEOUT(source.PictureFileUs() < 1000000 && source.ReviewState().playing, 5000);
    review->close();
  }

  // Times as the review shows them: hours once there are any; a segment's name gives
  // the wall-clock time of each of its pictures.
  void timesAreShownWithHoursAndTheWallClock() {
    const struct {
      qint64 us;
      const char* withMs;
      const char* without;
    } clocks[] = {{0, "00:00.000", "00:00"},        {-5, "00:00.000", "00:00"},          {59999999, "00:59.999", "00:59"},
                  {3599999000, "59:59.999", "59:59"}, {3619530000, "1:00:19.530", "1:00:19"}, {36000000000, "10:00:00.000", "10:00:00"}};
    for (const auto& c : clocks) {
      QCOMPARE(ReviewClock(c.us, true), QString::fromLatin1(c.withMs));
      QCOMPARE(ReviewClock(c.us, false), QString::fromLatin1(c.without));
    }
    QCOMPARE(ReviewWallClock(QStringLiteral("20270104-235959.mkv"), 1500000), QDateTime(QDate(2027, 1, 5), QTime(0, 0, 0, 500), QTimeZone::utc()));
    QCOMPARE(ReviewWallClock(QStringLiteral("20270104-235959-2.mkv"), 0), QDateTime(QDate(2027, 1, 4), QTime(23, 59, 59), QTimeZone::utc()));
    for (const char* other : {"clip.mkv", "20271304-000000.mkv", "20270104-000000.csv", "x20270104-000000.mkv"})
      QVERIFY2(!ReviewWallClock(QString::fromLatin1(other), 0).isValid(), other);
  }

  // The keys work wherever the focus is: Space plays and pauses, → steps on, ← back;
  // neither a button nor the table takes them for its own.
  void theKeysWorkWhereverTheFocusIs_data() {
    QTest::addColumn<QString>("focus");
    for (const char* f : {"play", "step", "from", "table", "timeline"}) QTest::newRow(f) << QString::fromLatin1(f);
  }
  void theKeysWorkWhereverTheFocusIs() {
    QFETCH(QString, focus);
    Panel p(false);
    ReviewWindow* review = p.dlg->OpenReview(m_file);
    VideoSource& source = review->Source();
    QTRY_COMPARE_WITH_TIMEOUT(source.Rows().size(), std::size_t(8), 8000);
    source.Seek(2500000);
    QTRY_VERIFY_WITH_TIMEOUT(source.PictureFileUs() > 2000000, 5000);
    QWidget* target = review->Table();
    if (focus == "timeline") target = review->Timeline();
    for (QPushButton* b : review->findChildren<QPushButton*>())
      if ((focus == "play" && b->text() == QStringLiteral("播放")) || (focus == "step" && b->text() == QStringLiteral("下一帧")) ||
          (focus == "from" && b->text() == QStringLiteral("起点")))
        target = b;
    review->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(review));
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QVERIFY(review->findChildren<QLabel*>().size() > 0);
    const qint64 at = SettledAt(source);
    QTest::keyClick(target, Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(source.PictureFileUs() > at, 5000);
    const qint64 on = SettledAt(source);
    QTest::keyClick(target, Qt::Key_Left);
    QTRY_VERIFY_WITH_TIMEOUT(source.PictureFileUs() < on, 5000);
    QCOMPARE(SettledAt(source), at);
    QTest::keyClick(target, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(source.ReviewState().playing, 3000);
    QTest::keyClick(target, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!source.ReviewState().playing, 3000);
    QVERIFY(target->hasFocus());  // the arrows moved the picture, not the focus
    review->close();
  }

  // A clip from its key frame at or before From up to To: the pictures of that span as
  // they were recorded (not one encoded again), starting at nought, and the rows of the
  // span with the clip's times.
  void aClipIsTheSpanAsRecorded() {
    Panel p(false);
    ReviewWindow* review = p.dlg->OpenReview(m_file);
    QTRY_COMPARE_WITH_TIMEOUT(review->Source().Rows().size(), std::size_t(8), 8000);
    const qint64 fromUs = 1500000, toUs = 4000000;
    review->SetClip(fromUs, toUs);
    const QString clip = m_folder.filePath(QStringLiteral("clip.mkv"));
    QString error = QStringLiteral("none yet");
    review->ExportClip(clip, [&](const QString& e) { error = e; });
    QTRY_VERIFY_WITH_TIMEOUT(error != QStringLiteral("none yet"), 30000);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const qint64 keyUs = review->ClipStartUs();
    QVERIFY2(keyUs <= fromUs && keyUs > fromUs - 3000000, qPrintable(QString::number(keyUs)));
    const QVector<double> clipped = PictureTimes(clip);
    QVector<double> expected;
    for (const double t : m_pictures)
      if (t * 1e6 >= keyUs - 500 && t * 1e6 <= toUs) expected << t - keyUs / 1e6;
    QCOMPARE(clipped.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) QVERIFY2(std::abs(clipped[i] - expected[i]) < 0.0015, qPrintable(QString::number(i)));
    QStringList rows;
    const QString csv = QFileInfo(m_file).path() + QLatin1Char('/') + QFileInfo(m_file).completeBaseName() + QStringLiteral(".csv");
    for (const QString& row : CsvRows(csv)) {
      const double s = row.section(QLatin1Char(','), 0, 0).toDouble();
      if (s * 1e6 >= keyUs - 500 && s * 1e6 <= toUs)
        rows << QString::number(s - std::floor(keyUs / 1000.0) / 1000, 'f', 3) + QLatin1Char(',') + row.section(QLatin1Char(','), 1);
    }
    QVERIFY(!rows.isEmpty());
    QCOMPARE(CsvRows(m_folder.filePath(QStringLiteral("clip.csv"))), rows);
    review->close();
  }
};

QTEST_MAIN(ReviewTest)
#include "review_test.moc"
