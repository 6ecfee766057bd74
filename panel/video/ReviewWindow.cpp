/*
 * Builds the review window: picture, timeline, buttons and a table of rows, all driven by one
 * VideoSource. Requests go down to the source as play, pause, step and seek; its signals come back
 * up and lead to OnPicture, OnRows and ShowState, which redraw from what the source then holds.
 * The time shown picks the table's row through Follow, and a clicked row or timeline position goes
 * back through SeekTo. Times are microseconds here and milliseconds in the rows, and a negative
 * time or row index means "none". Open resets the clip and the playhead before it starts the
 * source, and closing the window stops the source.
 */
#include "ReviewWindow.h"

#include "Catalogue.h"
#include "ChildSide.h"
#include "FileDialogs.h"
#include "HelperWords.h"
#include "Motion.h"
#include "Texts.h"

#include <QHeaderView>
#include <QAbstractTableModel>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString Clock(qint64 us) { return ReviewClock(us, true); }

// The picture as the helper fitted it, in its aspect; a resize tells the helper the size.
class ReviewPicture : public QWidget {
 public:
  explicit ReviewPicture(VideoSource& source, QWidget* parent) : QWidget(parent), m_source(source) {
    // Qt does not erase the background under this attribute, so paintEvent has to cover the whole
    // widget itself: that is what its black fill is for, beyond the bars beside the picture.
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
    // Fitted again here because the image may still have the size from before a resize. A 640x360
    // image in an 800x720 widget becomes 800x450 and starts 135 pixels down.
    const QSize size = shown.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawImage(target, shown);
  }
  void resizeEvent(QResizeEvent*) override { m_source.SetShownSize(size()); }

 private:
  VideoSource& m_source;
};

// A view over the source's rows that holds no copy of them. Since the rows can change underneath
// it, Reset must follow each replacement, or the table keeps a stale row count and selection.
class RowsModel : public QAbstractTableModel {
 public:
  RowsModel(const VideoSource& source, const bool& english, QObject* parent)
      : QAbstractTableModel(parent), m_source(source), m_english(english) {}
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    // The table is flat, so a valid parent has no children. The count is bounded before the cast
    // because Qt's row numbers are int.
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(m_source.Rows().size(), INT32_MAX));
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount({})) return {};
    const video::ReviewRow& r = m_source.Rows()[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
      // Rows carry milliseconds and Clock takes microseconds: a row at 61250 ms is passed as
      // 61250000 and reads "01:01.250".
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
  // A reference to the window's own flag: a change of language needs no call into the model, only
  // a signal that the headers changed.
  const bool& m_english;
};

}  // namespace

// Members are initialised in the order the class declares them, so m_helperPath has to be declared
// ahead of m_source: otherwise it would copy a string that has already been moved from.
ReviewWindow::ReviewWindow(QString helper, QWidget* parent)
    : QWidget(parent, Qt::Window), m_helperPath(helper), m_source(std::move(helper), this) {
  // Closing only hides the window, so the same object can be given another recording through Open.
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
  // The wider of the two languages' headings, so that a change of language needs no new width.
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
  // Through the button's click, so that the key and the mouse share one handler and the choice
  // between play and pause is made in one place.
  key(Qt::Key_Space, [this] { m_play->click(); });
  key(Qt::Key_Right, [this] { m_source.Step(); });
  key(Qt::Key_Period, [this] { m_source.Step(); });
  key(Qt::Key_Left, [this] { StepBack(); });
  key(Qt::Key_Comma, [this] { StepBack(); });
  resize(800, 720);

  connect(m_play, &QPushButton::clicked, this, [this] { m_source.ReviewState().playing ? m_source.Pause() : m_source.Play(); });
  connect(m_step, &QPushButton::clicked, this, [this] { m_source.Step(); });
  // Each button moves its own end of the clip and keeps the other. The time is raised to 0 because
  // a negative one, as before a first picture, would read as an end that is not set.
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
  // An interval of 0 fires once on each turn of the event loop, after the events already waiting,
  // so the window still answers while marks are being made.
  m_markTimer.setInterval(0);
  connect(&m_markTimer, &QTimer::timeout, this, [this] { MarkSome(); });
  // Last, because it writes to the buttons, labels, model and timeline made above.
  Retranslate();
}

ReviewWindow::~ReviewWindow() {
  // Closing the window leaves a running export alone; it is ended only when the window is
  // destroyed.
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
  // The header view asks for its names again only when told that they changed.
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
  // Needs both ends, in order and apart, and no export under way. With the start at 5 s and the
  // end unset (-1) or also at 5 s, the button stays off.
  m_export->setEnabled(m_fromUs >= 0 && m_toUs > m_fromUs && !m_exporter);
}

// The model is reset before anything selects in it, and m_current is cleared so that Follow
// selects again even if the row's number is the same. Old marks go at once; the new ones are
// gathered by MarkSome, whose rows, position and results are replaced together here, so that a
// scan cut short by new rows leaves nothing behind.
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
  // 4500 rows take three turns, ending at 2000, 4000 and 4500. The timeline gets its marks in one
  // piece after the last turn, not a part at a time.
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
  // For a row at 4980 ms and a picture that began at 4960 ms, following the picture would select
  // an earlier row than the one clicked. The time kept here holds the selection until a picture
  // later than 4980 ms arrives.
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
  // A negative time is handled apart because division rounds towards zero: -1 / 1000 is 0 and
  // would select a row at 0 ms.
  const qint64 ms = us < 0 ? -1 : us / 1000;
  // Needs the rows sorted by time. With rows at 100, 200, 200 and 300 ms and a time of 200 ms, the
  // search stops at index 3 and row 2 is taken, the last of the equal ones. Before the first row
  // the result is -1, which clears the selection.
  const auto after = std::upper_bound(rows.begin(), rows.end(), ms, [](qint64 t, const video::ReviewRow& r) { return t < r.ms; });
  const int row = static_cast<int>(after - rows.begin()) - 1;
  if (row == m_current) return;
  m_current = row;
  if (row < 0) return m_table->clearSelection();
  // Selecting from code does not emit the table's clicked signal, so following the picture does
  // not cause another seek.
  m_table->selectRow(row);
  m_table->scrollTo(m_model->index(row, 0), QAbstractItemView::PositionAtCenter);
}

// A link row is marked whatever its text; of the others, only sent frames can be. Start is tested
// first, so a frame listed for both counts as a start.
std::optional<ReviewTimeline::Mark> ReviewWindow::MarkOf(const video::ReviewRow& r) {
  if (r.way == video::ReviewRow::Way::Link) return ReviewTimeline::Mark::Link;
  if (r.way != video::ReviewRow::Way::Out) return std::nullopt;
  // The frame as written carries its checksum: known by its text without it (a value's
  // digits would read the checksum as more of the value).
  const zelk::FrameEntry* frame = r.bytes.size() > 2 ? zelk::IdentifyFrame(std::string_view(r.bytes).substr(0, r.bytes.size() - 2)) : nullptr;
  // Second try with the whole text, for a frame that is only known with its last two characters in
  // place. Texts of two characters or fewer come straight here, as nothing would be left of them.
  if (!frame) frame = zelk::IdentifyFrame(r.bytes);
  if (!frame) return std::nullopt;
  if (zelk::StartedBy(frame->id)) return ReviewTimeline::Mark::Start;
  if (zelk::StoppedBy(frame->id)) return ReviewTimeline::Mark::Stop;
  return std::nullopt;
}

// Takes the ends as given, unset or in the wrong order: the timeline paints a span, and the export
// button is enabled, only when the end is after the start.
void ReviewWindow::SetClip(qint64 fromUs, qint64 toUs) {
  m_fromUs = fromUs;
  m_toUs = toUs;
  m_timeline->SetClip(fromUs, toUs);
  ShowState();
}

void ReviewWindow::closeEvent(QCloseEvent* e) {
  m_source.Stop();
  QWidget::closeEvent(e);
}

// The picture before the one shown: the one shown at a microsecond before it.
void ReviewWindow::StepBack() {
  // With pictures at 40000 and 80000 us and the second one shown, the seek asks for 79999 and
  // lands on the first. At 0, or with no picture, there is nothing earlier to ask for. Playback is
  // paused first so that it does not run on from the earlier picture.
  const qint64 at = m_source.PictureFileUs();
  if (at <= 0) return;
  m_source.Pause();
  SeekTo(at - 1);
}
