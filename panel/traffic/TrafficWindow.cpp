/*
 * Shows the traffic record in two tabs, a filtered table and a drift plot, and saves the table's
 * rows as CSV. Entries go from the recorder's ring through the model's batches and the filter
 * proxy to the table; saving walks the same proxy and reads each entry back from the ring by its
 * number. A timer that runs while the window is shown drives the updates, and each update sets the
 * wait before the next from what it cost.
 */
#include "TrafficWindow.h"

#include "DriftPlot.h"
#include "FileDialogs.h"
#include "PaintTimed.h"
#include "Prompter.h"
#include "Texts.h"
#include "TrafficModel.h"
#include "TrafficRecorder.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

using TimedTable = PaintTimed<QTableView>;

// The window thread also hands the link's replies over, and a repaint of the table
// takes a few ms: the refreshes keep to 0.2 % of its time, so that on a fast link a
// reply seldom waits behind one. Four a second at most, one in five seconds at least.
constexpr int kRefreshMs = 250;
constexpr int kSlowestRefreshMs = 5000;
constexpr int kTimeShare = 500;
}

// The model and the plot keep references to the recorder, so it must outlive this window.
TrafficWindow::TrafficWindow(TrafficRecorder& recorder, Prompter& prompter, std::function<int()> threshold,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), m_recorder(recorder), m_prompter(prompter) {
  setObjectName(QStringLiteral("traffic"));
  m_model = new TrafficModel(recorder, this);
  m_filtered = new QSortFilterProxyModel(this);
  m_filtered->setSourceModel(m_model);
  // The filter matches the role's fixed words, not the cell text, so a change of language leaves
  // it working.
  m_filtered->setFilterRole(TrafficModel::kWayRole);
  m_filtered->setFilterKeyColumn(TrafficModel::Direction);

  m_tabs = new QTabWidget(this);
  auto* frames = new QWidget;
  m_filter = new QComboBox;
  // Three empty entries for SetEnglish to name; their order must follow Filter, as the index is
  // cast to it. They go in before the signal is connected, so the first selection does not reach
  // SetFilter.
  m_filter->addItems({QString(), QString(), QString()});
  m_pause = new QPushButton;
  m_pause->setCheckable(true);
  m_clear = new QPushButton;
  m_save = new QPushButton;
  auto* bar = new QHBoxLayout;
  bar->addWidget(m_filter);
  bar->addWidget(m_pause);
  bar->addWidget(m_clear);
  bar->addStretch(1);
  bar->addWidget(m_save);

  m_table = new TimedTable;
  m_table->setModel(m_filtered);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setWordWrap(false);
  m_table->verticalHeader()->hide();
  // One fixed height for all rows spares the table measuring the contents of a long record.
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
  m_table->horizontalHeader()->setStretchLastSection(false);
  m_table->horizontalHeader()->setSectionResizeMode(TrafficModel::Meaning, QHeaderView::Stretch);
  m_table->setColumnWidth(TrafficModel::Time, 100);
  m_table->setColumnWidth(TrafficModel::Direction, 70);
  m_table->setColumnWidth(TrafficModel::Bytes, 260);
  m_table->setColumnWidth(TrafficModel::Checksum, 80);
  auto* framesLayout = new QVBoxLayout(frames);
  framesLayout->addLayout(bar);
  framesLayout->addWidget(m_table);

  m_plot = new DriftPlot(recorder, std::move(threshold));
  m_tabs->addTab(frames, QString());
  m_tabs->addTab(m_plot, QString());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  resize(820, 480);

  connect(m_filter, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) { SetFilter(static_cast<Filter>(i)); });
  connect(m_pause, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
  connect(m_clear, &QPushButton::clicked, this, [this] {
    m_recorder.Clear();
    Refresh();
  });
  connect(m_save, &QPushButton::clicked, this, [this] { OnSave(); });

  // Only while the window is shown: a closed inspector costs the panel nothing.
  m_refresh = new QTimer(this);
  m_refresh->setInterval(kRefreshMs);
  connect(m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
  // Comes last: it fills the labels left empty above and needs every widget to exist.
  SetEnglish(false);
}

void TrafficWindow::SetEnglish(bool english) {
  m_english = english;
  setWindowTitle(texts::kTrafficTitle.In(english));
  m_tabs->setTabText(0, texts::kTabFrames.In(english));
  m_tabs->setTabText(1, texts::kTabDrift.In(english));
  m_filter->setItemText(0, texts::kFilterAll.In(english));
  m_filter->setItemText(1, texts::kFilterOut.In(english));
  m_filter->setItemText(2, texts::kFilterIn.In(english));
  m_pause->setText(texts::kPause.In(english));
  m_clear->setText(texts::kClear.In(english));
  m_save->setText(texts::kSaveCsv.In(english));
  m_model->SetEnglish(english);
  m_plot->SetEnglish(english);
}

void TrafficWindow::SetFilter(Filter f) {
  // A change of index comes back here through the signal; the nested call finds the index equal
  // and goes no deeper.
  if (m_filter->currentIndex() != static_cast<int>(f)) m_filter->setCurrentIndex(static_cast<int>(f));
  // Whole names: "link" holds "in".
  m_filtered->setFilterRegularExpression(f == Filter::Out ? QStringLiteral("^out$") : f == Filter::In ? QStringLiteral("^in$") : QString());
}

void TrafficWindow::SetPaused(bool paused) {
  if (m_pause->isChecked() != paused) m_pause->setChecked(paused);
  if (!paused) Refresh();
}

bool TrafficWindow::Paused() const { return m_pause->isChecked(); }

// Paused, the table stands still while the record goes on; going on catches up.
void TrafficWindow::Refresh() {
  QElapsedTimer cost;
  cost.start();
  const bool plot = m_tabs->currentWidget() == m_plot;
  if (!Paused() && m_model->Behind()) {
    QScrollBar* bar = m_table->verticalScrollBar();
    // Taken before Sync, since new rows raise the maximum. A reader who has scrolled up keeps the
    // place; an empty table counts as at the end.
    const bool atEnd = bar->value() == bar->maximum();
    m_model->Sync();
    if (atEnd) m_table->scrollToBottom();
  }
  // Pause holds only the table; the plot goes on.
  if (plot) m_plot->Refresh();
  // The paints come after this returns; the last ones stand for the next.
  const qint64 paintNs = plot ? m_plot->LastPaintNs() : static_cast<TimedTable*>(m_table)->LastPaintNs();
  const qint64 spentMs = (cost.nsecsElapsed() + paintNs) / 1000000;
  // 3 ms spent gives a wait of 1500 ms; under 1 ms counts as 0 and gives 250, and 10 ms or more
  // gives 5000. On a stopped timer this only stores the interval, so a refresh of a hidden window
  // does not start it.
  m_refresh->setInterval(static_cast<int>(std::clamp<qint64>(spentMs * kTimeShare, kRefreshMs, kSlowestRefreshMs)));
}

bool TrafficWindow::SaveCsv(const QString& path, QString* error) const {
  // Writes to a temporary file that replaces the target only at commit, so a failed save leaves an
  // existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (error) *error = file.errorString();
    return false;
  }
  QByteArray out(zelk::kCsvHeader);
  out += "\r\n";
  // Only the rows that pass the filter, in the table's order; while paused, those of the last
  // Sync.
  for (int row = 0; row < m_filtered->rowCount(); ++row) {
    const int source = m_filtered->mapToSource(m_filtered->index(row, 0)).row();
    // The ring may have dropped an entry since the last Sync; such a row is left out.
    if (const zelk::TrafficEntry* e = m_recorder.Ring().At(m_model->SeqOf(source))) {
      out += QByteArray::fromStdString(zelk::CsvRecord(*e));
      out += "\r\n";
    }
  }
  file.write(out);
  // Also reports an error of the write above.
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

void TrafficWindow::OnSave() {
  const QString path =
      AskSavePath(this, texts::kSaveCsv.In(m_english).remove(QStringLiteral("...")), QStringLiteral("traffic.csv"), texts::kCsvFiles.In(m_english), m_english);
  if (path.isEmpty()) return;
  QString error;
  if (!SaveCsv(path, &error)) m_prompter.MessageBox(this, texts::kCannotSave.In(m_english).arg(path, error), windowTitle(), BoxIcon::Error);
}

void TrafficWindow::showEvent(QShowEvent* e) {
  // Catches up with what was recorded while hidden, and sets the interval that the timer then
  // starts with.
  Refresh();
  m_refresh->start();
  QWidget::showEvent(e);
  // Opened, it shows the newest entries once the table has its size.
  QTimer::singleShot(0, m_table, [table = m_table] { table->scrollToBottom(); });
}

void TrafficWindow::hideEvent(QHideEvent* e) {
  m_refresh->stop();
  QWidget::hideEvent(e);
}
