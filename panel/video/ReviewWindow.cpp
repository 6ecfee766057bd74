#include "ReviewWindow.h"

#include "Catalogue.h"
#include "ChildSide.h"
#include "FileDialogs.h"
#include "HelperWords.h"
#include "Motion.h"
#include "Texts.h"

#include <QAbstractTableModel>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTimeZone>
#include <QShortcut>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

}  // namespace

// Hours once there are any: "1:00:19.530", not "60:19.530".
QString ReviewClock(qint64 us, bool withMs) {
  const qint64 ms = std::max<qint64>(us, 0) / 1000;
  QString text = ms >= 3600000 ? QStringLiteral("%1:%2:%3").arg(ms / 3600000).arg(ms / 60000 % 60, 2, 10, QLatin1Char('0')).arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                               : QStringLiteral("%1:%2").arg(ms / 60000, 2, 10, QLatin1Char('0')).arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
  if (withMs) text += QStringLiteral(".%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
  return text;
}

// A segment's name is its first picture's time (UTC, to the second): the wall-clock time
// of a time in it, or an invalid one for a file of another name.
QDateTime ReviewWallClock(const QString& fileName, qint64 us) {
  static const QRegularExpression form(QStringLiteral("^(\\d{8}-\\d{6})(-\\d{1,2})?\\.mkv$"));
  const QRegularExpressionMatch m = form.match(fileName);
  if (!m.hasMatch()) return {};
  QDateTime start = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
  if (!start.isValid()) return {};
  start.setTimeZone(QTimeZone::utc());
  return start.addMSecs(std::max<qint64>(us, 0) / 1000);
}

namespace {

QString Clock(qint64 us) { return ReviewClock(us, true); }

// The picture as the helper fitted it, in its aspect; a resize tells the helper the size.
class ReviewPicture : public QWidget {
 public:
  explicit ReviewPicture(VideoSource& source, QWidget* parent) : QWidget(parent), m_source(source) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
  }
  QSize sizeHint() const override { return {640, 360}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QImage& shown = m_source.Shown();
    if (shown.isNull()) return;
    const QSize size = shown.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawImage(target, shown);
  }
  void resizeEvent(QResizeEvent*) override { m_source.SetShownSize(size()); }

 private:
  VideoSource& m_source;
};

class RowsModel : public QAbstractTableModel {
 public:
  RowsModel(const VideoSource& source, const bool& english, QObject* parent)
      : QAbstractTableModel(parent), m_source(source), m_english(english) {}
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(m_source.Rows().size(), INT32_MAX));
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount({})) return {};
    const video::ReviewRow& r = m_source.Rows()[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
      case 0: return Clock(r.ms * 1000);
      case 1: return r.way == video::ReviewRow::Way::Out ? QStringLiteral("→") : r.way == video::ReviewRow::Way::In ? QStringLiteral("←") : QStringLiteral("⇄");
      case 2: return QString::fromStdString(r.bytes);
      default: return QString::fromStdString(r.meaning);
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    const StateText* names[] = {&texts::kReviewTime, &texts::kReviewWay, &texts::kReviewBytes, &texts::kReviewMeaning};
    return section >= 0 && section < 4 ? names[section]->In(m_english) : QVariant();
  }

 private:
  const VideoSource& m_source;
  const bool& m_english;
};

}  // namespace

ReviewTimeline::ReviewTimeline(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void ReviewTimeline::SetLength(qint64 us) {
  m_lengthUs = std::max<qint64>(us, 0);
  update();
}

void ReviewTimeline::SetMarks(std::vector<std::pair<qint64, Mark>> marks) {
  m_marks = std::move(marks);
  update();
}

void ReviewTimeline::SetPlayhead(qint64 us) {
  if (us == m_playheadUs) return;
  m_playheadUs = us;
  update();
}

void ReviewTimeline::SetClip(qint64 fromUs, qint64 toUs) {
  m_fromUs = fromUs;
  m_toUs = toUs;
  update();
}

int ReviewTimeline::XOf(qint64 us) const {
  if (m_lengthUs <= 0) return 0;
  return static_cast<int>(std::clamp<qint64>(us, 0, m_lengthUs) * (width() - 1) / m_lengthUs);
}

qint64 ReviewTimeline::AtX(int x) const {
  if (width() <= 1) return 0;
  return std::clamp<qint64>(qint64(x) * m_lengthUs / (width() - 1), 0, m_lengthUs);
}

void ReviewTimeline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int h = height();
  p.fillRect(QRect(0, 0, width(), h - kLabelH), palette().base());
  if (m_fromUs >= 0 && m_toUs > m_fromUs) p.fillRect(QRect(QPoint(XOf(m_fromUs), 0), QPoint(XOf(m_toUs), h - kLabelH - 1)), QColor(80, 140, 220, 70));
  // Thousands of marks in a few hundred pixels: one line a pixel and kind.
  int lastX[3] = {-1, -1, -1};
  for (const auto& [us, mark] : m_marks) {
    const int x = XOf(us), kind = static_cast<int>(mark);
    if (x == lastX[kind]) continue;
    lastX[kind] = x;
    const QColor colour = mark == Mark::Start ? QColor(20, 150, 40) : mark == Mark::Stop ? QColor(200, 30, 30) : QColor(40, 80, 220);
    p.setPen(colour);
    const int bottom = h - kLabelH - 1;
    if (mark == Mark::Link) p.drawLine(x, 0, x, bottom);
    else if (mark == Mark::Start) p.drawLine(x, 0, x, bottom / 2);
    else p.drawLine(x, bottom / 2, x, bottom);
  }
  // Labels at a round step, far enough apart to be read.
  if (m_lengthUs > 0 && width() > 1) {
    static constexpr qint64 kStepsS[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    const QFontMetrics metrics = fontMetrics();
    const int room = metrics.horizontalAdvance(ReviewClock(m_lengthUs, false)) + 24;
    qint64 stepS = kStepsS[std::size(kStepsS) - 1];
    for (const qint64 candidate : kStepsS)
      if (XOf(candidate * 1000000) - XOf(0) >= room) {
        stepS = candidate;
        break;
      }
    p.setPen(palette().placeholderText().color());
    for (qint64 us = 0; us <= m_lengthUs; us += stepS * 1000000) {
      const int tx = XOf(us);
      p.drawLine(tx, h - kLabelH, tx, h - kLabelH + 3);
      const QString label = ReviewClock(us, false);
      const int w = metrics.horizontalAdvance(label);
      if (tx + w / 2 < width()) p.drawText(QRect(std::max(0, tx - w / 2), h - kLabelH + 3, w, kLabelH - 3), Qt::AlignCenter, label);
    }
  }
  p.setPen(QPen(palette().text().color(), 2));
  const int x = XOf(m_playheadUs);
  p.drawLine(x, 0, x, h - kLabelH);
}

void ReviewTimeline::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  m_lastSeekMs = QDateTime::currentMSecsSinceEpoch();
  emit seekTo(AtX(e->position().toPoint().x()));
}

// While dragging, a seek at most every 100 ms: each decodes from a key frame.
void ReviewTimeline::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now - m_lastSeekMs < 100) return;
  m_lastSeekMs = now;
  emit seekTo(AtX(e->position().toPoint().x()));
}

void ReviewTimeline::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit seekTo(AtX(e->position().toPoint().x()));
}

ReviewWindow::ReviewWindow(QString helper, QWidget* parent)
    : QWidget(parent, Qt::Window), m_helperPath(helper), m_source(std::move(helper), this) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  m_picture = new ReviewPicture(m_source, this);
  m_timeline = new ReviewTimeline(this);
  m_play = new QPushButton(this);
  m_step = new QPushButton(this);
  m_from = new QPushButton(this);
  m_to = new QPushButton(this);
  m_export = new QPushButton(this);
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("status"));
  m_table = new QTableView(this);
  m_model = new RowsModel(m_source, m_english, this);
  m_table->setModel(m_model);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->verticalHeader()->setVisible(false);
  m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  m_table->horizontalHeader()->setStretchLastSection(true);
  // Set, not measured over the rows: an hour's recording has tens of thousands.
  const QFontMetrics metrics = fontMetrics();
  m_table->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("00:00.000")) + 16);
  m_table->setColumnWidth(1, std::max(metrics.horizontalAdvance(texts::kReviewWay.In(true)), metrics.horizontalAdvance(texts::kReviewWay.In(false))) + 16);
  m_table->setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("#QJUG2wGSY325B")) + 16);
  m_table->setWordWrap(false);

  m_keys = new QLabel(this);
  // The timeline has the window's width; the buttons and the keys below it.
  auto* controls = new QHBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(m_play), static_cast<QWidget*>(m_step)}) controls->addWidget(w);
  controls->addWidget(m_keys, 1);
  for (QWidget* w : {static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_to), static_cast<QWidget*>(m_export)}) controls->addWidget(w);
  auto* top = new QWidget(this);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->addWidget(m_picture, 1);
  topLayout->addWidget(m_timeline);
  topLayout->addLayout(controls);
  topLayout->addWidget(m_status);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(top);
  split->addWidget(m_table);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  // Ten rows at least, whatever the window's size.
  m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() + 10 * m_table->verticalHeader()->defaultSectionSize() +
                            2 * m_table->frameWidth() + 2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split);
  // The keys work wherever the focus is in the window: a button or the table would
  // otherwise take them for their own.
  const auto key = [this](QKeySequence sequence, auto action) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(true);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  key(Qt::Key_Space, [this] { m_play->click(); });
  key(Qt::Key_Right, [this] { m_source.Step(); });
  key(Qt::Key_Period, [this] { m_source.Step(); });
  key(Qt::Key_Left, [this] { StepBack(); });
  key(Qt::Key_Comma, [this] { StepBack(); });
  resize(800, 720);

  connect(m_play, &QPushButton::clicked, this, [this] { m_source.ReviewState().playing ? m_source.Pause() : m_source.Play(); });
  connect(m_step, &QPushButton::clicked, this, [this] { m_source.Step(); });
  connect(m_from, &QPushButton::clicked, this, [this] { SetClip(std::max<qint64>(m_source.PictureFileUs(), 0), m_toUs); });
  connect(m_to, &QPushButton::clicked, this, [this] { SetClip(m_fromUs, std::max<qint64>(m_source.PictureFileUs(), 0)); });
  connect(m_export, &QPushButton::clicked, this, [this] { AskExport(); });
  connect(m_timeline, &ReviewTimeline::seekTo, this, [this](qint64 us) { SeekTo(us); });
  connect(m_table, &QTableView::clicked, this, [this](const QModelIndex& index) {
    const auto& rows = m_source.Rows();
    if (index.isValid() && static_cast<std::size_t>(index.row()) < rows.size()) SeekTo(rows[static_cast<std::size_t>(index.row())].ms * 1000);
  });
  connect(&m_source, &VideoSource::pictureChanged, this, [this] { OnPicture(); });
  connect(&m_source, &VideoSource::stateChanged, this, [this] { ShowState(); });
  connect(&m_source, &VideoSource::reviewChanged, this, [this] { ShowState(); });
  connect(&m_source, &VideoSource::rowsChanged, this, [this] { OnRows(); });
  m_markTimer.setInterval(0);
  connect(&m_markTimer, &QTimer::timeout, this, [this] { MarkSome(); });
  Retranslate();
}

ReviewWindow::~ReviewWindow() {
  if (m_exporter) m_exporter->kill();
}

void ReviewWindow::Open(const QString& file, const VideoSource::Options& options) {
  m_file = QFileInfo(file).absoluteFilePath();
  m_options = options;
  m_current = -1;
  m_fromUs = m_toUs = -1;
  m_timeline->SetClip(-1, -1);
  m_timeline->SetPlayhead(0);
  m_source.SetShownSize(m_picture->size());
  m_source.StartReview(m_file, options);
  Retranslate();
}

void ReviewWindow::SetEnglish(bool english) {
  m_english = english;
  Retranslate();
}

void ReviewWindow::Retranslate() {
  setWindowTitle(m_file.isEmpty() ? texts::kReviewTitle.In(m_english) : texts::kReviewTitleOf.In(m_english).arg(QFileInfo(m_file).fileName()));
  m_step->setText(texts::kReviewStep.In(m_english));
  m_keys->setText(texts::kReviewKeys.In(m_english));
  m_from->setText(texts::kReviewFrom.In(m_english));
  m_to->setText(texts::kReviewTo.In(m_english));
  m_export->setText(texts::kReviewExport.In(m_english));
  m_model->headerDataChanged(Qt::Horizontal, 0, 3);
  ShowState();
}

void ReviewWindow::ShowState() {
  const VideoSource::Review& r = m_source.ReviewState();
  m_play->setText((r.playing ? texts::kReviewPause : texts::kReviewPlay).In(m_english));
  // Rows past a cut have no picture to show: the timeline ends with the pictures.
  m_timeline->SetLength(r.cutAtUs >= 0 ? r.cutAtUs : std::max<qint64>(r.lengthUs, m_source.Rows().empty() ? 0 : m_source.Rows().back().ms * 1000));
  QString text;
  // The helper's own words are in English: the detail is in the tooltip, not the text.
  m_status->setToolTip(m_source.LastError());
  if (m_source.CurrentState() == VideoSource::State::Failed) {
    text = texts::kReviewCannotOpen.In(m_english);
  } else if (r.noPicture) {
    text = texts::kReviewNoPicture.In(m_english);
  } else {
    const qint64 at = std::max<qint64>(m_source.PictureFileUs(), 0);
    const QDateTime wall = ReviewWallClock(QFileInfo(m_file).fileName(), at);
    text = Clock(at) + QStringLiteral(" / ") + Clock(r.lengthUs) +
           (wall.isValid() ? QStringLiteral("  (") + wall.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(')') : QString()) +
           QStringLiteral("   ") +
           (m_source.Rows().empty() ? texts::kReviewNoRows.In(m_english) : texts::kReviewRows.In(m_english).arg(m_source.Rows().size()));
    if (r.cutAtUs >= 0) text += QStringLiteral("   ") + texts::kReviewCutAt.In(m_english).arg(Clock(r.cutAtUs));
    if (m_fromUs >= 0 || m_toUs >= 0)
      text += QStringLiteral("   [%1 – %2]").arg(m_fromUs >= 0 ? Clock(m_fromUs) : QStringLiteral("…"), m_toUs >= 0 ? Clock(m_toUs) : QStringLiteral("…"));
    if (!m_source.SandboxMissing().isEmpty()) text += QStringLiteral("   ") + VideoSource::SandboxLacksText(m_source.SandboxMissing(), m_english);
  }
  m_status->setText(text);
  m_export->setEnabled(m_fromUs >= 0 && m_toUs > m_fromUs && !m_exporter);
}

void ReviewWindow::OnRows() {
  static_cast<RowsModel*>(m_model)->Reset();
  m_current = -1;
  m_timeline->SetMarks({});
  Follow(m_source.PictureFileUs());
  ShowState();
  m_marking = m_source.SharedRows();
  m_marked = 0;
  m_marksMade.clear();
  if (!m_marking->empty()) m_markTimer.start();
}

// Tens of thousands of frames known by their text take tens of milliseconds: a share of
// them each turn of the window thread, about a millisecond's.
void ReviewWindow::MarkSome() {
  constexpr std::size_t kPerTurn = 2000;
  const std::vector<video::ReviewRow>& rows = *m_marking;
  const std::size_t end = std::min(rows.size(), m_marked + kPerTurn);
  for (; m_marked < end; ++m_marked)
    if (const auto mark = MarkOf(rows[m_marked])) m_marksMade.emplace_back(rows[m_marked].ms * 1000, *mark);
  if (m_marked < rows.size()) return;
  m_markTimer.stop();
  m_timeline->SetMarks(std::exchange(m_marksMade, {}));
}

// A seek lands on the picture shown at its time, which began at or before it: until the
// picture moves past that time, the rows are followed by the time asked for.
void ReviewWindow::SeekTo(qint64 us) {
  m_sought = std::max<qint64>(us, 0);
  m_source.Seek(us);
}

void ReviewWindow::OnPicture() {
  m_picture->update();
  const qint64 at = m_source.PictureFileUs();
  m_timeline->SetPlayhead(at);
  if (m_sought && at > *m_sought) m_sought.reset();
  Follow(m_sought && at >= 0 ? *m_sought : at);
  ShowState();
}

// The last row at or before the time shown, selected and in sight; only when it changes.
void ReviewWindow::Follow(qint64 us) {
  const auto& rows = m_source.Rows();
  const qint64 ms = us < 0 ? -1 : us / 1000;
  const auto after = std::upper_bound(rows.begin(), rows.end(), ms, [](qint64 t, const video::ReviewRow& r) { return t < r.ms; });
  const int row = static_cast<int>(after - rows.begin()) - 1;
  if (row == m_current) return;
  m_current = row;
  if (row < 0) return m_table->clearSelection();
  m_table->selectRow(row);
  m_table->scrollTo(m_model->index(row, 0), QAbstractItemView::PositionAtCenter);
}

std::optional<ReviewTimeline::Mark> ReviewWindow::MarkOf(const video::ReviewRow& r) {
  if (r.way == video::ReviewRow::Way::Link) return ReviewTimeline::Mark::Link;
  if (r.way != video::ReviewRow::Way::Out) return std::nullopt;
  // The frame as written carries its checksum: known by its text without it (a value's
  // digits would read the checksum as more of the value).
  const zelk::FrameEntry* frame = r.bytes.size() > 2 ? zelk::IdentifyFrame(std::string_view(r.bytes).substr(0, r.bytes.size() - 2)) : nullptr;
  if (!frame) frame = zelk::IdentifyFrame(r.bytes);
  if (!frame) return std::nullopt;
  if (zelk::StartedBy(frame->id)) return ReviewTimeline::Mark::Start;
  if (zelk::StoppedBy(frame->id)) return ReviewTimeline::Mark::Stop;
  return std::nullopt;
}

void ReviewWindow::SetClip(qint64 fromUs, qint64 toUs) {
  m_fromUs = fromUs;
  m_toUs = toUs;
  m_timeline->SetClip(fromUs, toUs);
  ShowState();
}

void ReviewWindow::AskExport() {
  if (m_fromUs < 0 || m_toUs <= m_fromUs) return;
  const QFileInfo recording(m_file);
  const QString suggested = recording.path() + QLatin1Char('/') + recording.completeBaseName() +
                            QStringLiteral("-%1-%2.mkv").arg(m_fromUs / 1000000).arg((m_toUs + 999999) / 1000000);
  // Not modal to the panel: the line goes on while the operator chooses.
  auto* dialog = new QFileDialog(this, texts::kReviewExport.In(m_english).remove(QStringLiteral("...")), suggested,
                                 texts::kReviewRecordings.In(m_english));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("mkv"));
  SpeakPanelLanguage(*dialog, m_english);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    ExportClip(path, [this, path](const QString& error) {
      m_status->setText(error.isEmpty() ? texts::kReviewExported.In(m_english).arg(path) : texts::kReviewNotExported.In(m_english).arg(error));
    });
  });
  dialog->open();
}

// A helper of its own, within walls that let it read the recording and write in no
// folder: the panel makes the clip's two files (off the window thread) and hands them
// over open. Ended if it takes longer than a recording's whole segment would.
void ReviewWindow::ExportClip(const QString& path, std::function<void(QString)> done) {
  if (m_exporter || m_fromUs < 0 || m_toUs <= m_fromUs) return done(QStringLiteral("busy"));
  const QString target = path.endsWith(QStringLiteral(".mkv")) ? path : path + QStringLiteral(".mkv");
  if (QFileInfo(target).absoluteFilePath() == m_file) return done(texts::kVideoCannotWrite.In(m_english));
  m_exporter = new QProcess(this);
  QProcess* exporter = m_exporter;
  exporter->setStandardErrorFile(QProcess::nullDevice());
  exporter->setProcessEnvironment(VideoSource::HelperEnvironment());
  auto said = std::make_shared<QString>();
  connect(exporter, &QProcess::readyReadStandardOutput, this, [exporter, said] {
    while (exporter->canReadLine() && said->size() < 4096) *said += QString::fromUtf8(exporter->readLine(512)).trimmed() + QLatin1Char('\n');
    if (said->size() >= 4096) exporter->readAll();
  });
  QPointer<ReviewWindow> self(this);
  const QString rows = target.chopped(4) + QStringLiteral(".csv");
  auto finish = [self, exporter, said, done, target, rows](const QString& error) {
    exporter->deleteLater();
    if (!error.isEmpty())  // no clip: nothing of one is left
      QThreadPool::globalInstance()->start([target, rows] {
        QFile::remove(target);
        QFile::remove(rows);
      });
    if (self) {
      self->m_exporter = nullptr;
      self->ShowState();
    }
    done(error);
  };
  connect(exporter, &QProcess::finished, this, [this, exporter, said, finish](int code, QProcess::ExitStatus status) {
    *said += QString::fromUtf8(exporter->readAll().left(512));
    const QString done = QString::fromLatin1(video::words::kClipDone.data(), static_cast<qsizetype>(video::words::kClipDone.size()));
    const bool ok = status == QProcess::NormalExit && code == 0 && said->contains(done);
    QString why;
    for (const QString& line : said->split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("error "))) why = line.mid(6).left(200);
      if (line.startsWith(done)) m_clipStartUs = line.section(QLatin1Char(' '), 3, 3).toLongLong();
    }
    finish(ok ? QString() : why.isEmpty() ? texts::kVideoCannotWrite.In(m_english) : why);
  });
  connect(exporter, &QProcess::errorOccurred, this, [exporter, finish](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) finish(exporter->errorString());
  });
  QTimer::singleShot(10 * 60 * 1000, exporter, [exporter] { exporter->kill(); });
  const QStringList arguments{QStringLiteral("--clip"), m_file, QString::number(m_fromUs), QString::number(m_toUs), target,
                              QStringLiteral("--sandbox"), VideoSource::SandboxWord(m_options.sandbox)};
  const QString helperPath = m_helperPath;
  const QString cannot = texts::kVideoCannotWrite.In(m_english);
  QPointer<QProcess> guard(exporter);
  QThreadPool::globalInstance()->start([guard, finish, target, rows, arguments, helperPath, cannot] {
    constexpr int kMake = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int video = ::open(QFile::encodeName(target).constData(), kMake, 0640);
    const int csv = video < 0 ? -1 : ::open(QFile::encodeName(rows).constData(), kMake, 0640);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, finish, video, csv, arguments, helperPath, cannot] {
          if (guard && video >= 0 && csv >= 0) {
            guard->setChildProcessModifier([video, csv] {
              const int files[2] = {video, csv};
              video::ChildDupAll(files, 2, 6);
              video::ChildYields();
            });
            guard->start(helperPath, arguments);
          } else if (guard) {
            finish(cannot);
          }
          if (video >= 0) ::close(video);
          if (csv >= 0) ::close(csv);
        },
        Qt::QueuedConnection);
  });
  ShowState();
}

void ReviewWindow::closeEvent(QCloseEvent* e) {
  m_source.Stop();
  QWidget::closeEvent(e);
}

// The picture before the one shown: the one shown at a microsecond before it.
void ReviewWindow::StepBack() {
  const qint64 at = m_source.PictureFileUs();
  if (at <= 0) return;
  m_source.Pause();
  SeekTo(at - 1);
}
