#include "DriftPlot.h"

#include "Texts.h"
#include "TrafficRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <vector>

namespace {

// A point for every pixel column at the most: the lowest and highest value of the
// samples that fall in it. Ten minutes of a fast link cost the width of the plot.
constexpr int kColumns = 600;
constexpr std::int64_t kMinSpanMs = 60 * 1000;
constexpr const char* kLibrary = "libzelk_drift_plot.so";

PlotFrame FrameOf(const std::deque<DriftSample>& samples, std::int64_t now, int threshold) {
  PlotFrame f;
  // Ten minutes at the most; a trim that began a minute ago fills the plot.
  const std::int64_t seen = samples.empty() ? 0 : now - samples.front().atMs;
  const std::int64_t span = std::clamp<std::int64_t>((seen / kMinSpanMs + 1) * kMinSpanMs, kMinSpanMs, TrafficRecorder::kDriftSpanMs);
  f.spanS = static_cast<double>(span) / 1000.0;
  const int minutes = static_cast<int>(span / kMinSpanMs);
  f.ticks = minutes <= 5 ? minutes * 2 + 1 : minutes + 1;  // a tick every 30 s, or every minute
  std::vector<std::pair<int, int>> columns(kColumns, {INT32_MAX, INT32_MIN});
  for (const DriftSample& s : samples) {
    const std::int64_t age = now - s.atMs;
    if (age < 0 || age > span) continue;
    const auto c = static_cast<std::size_t>(std::min<std::int64_t>(kColumns - 1, (span - age) * kColumns / span));
    columns[c].first = std::min<int>(columns[c].first, s.value);
    columns[c].second = std::max<int>(columns[c].second, s.value);
  }
  int lo = threshold, hi = threshold;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto [mn, mx] = columns[c];
    if (mn > mx) continue;
    const double seconds = -f.spanS + f.spanS * static_cast<double>(c) / kColumns;
    f.values << QPointF(seconds, mn);
    if (mx != mn) f.values << QPointF(seconds, mx);
    lo = std::min(lo, mn);
    hi = std::max(hi, mx);
  }
  f.threshold = threshold;
  const double pad = std::max(5.0, (hi - lo) * 0.05);
  f.low = lo - pad;
  f.high = hi + pad;
  return f;
}

}  // namespace

PlotView* LoadPlotView(QString* error, const QStringList& candidates) {
  QStringList files = candidates;
  void* library = nullptr;
  if (files.isEmpty()) {
    // Programs that link the library (tests, the bench) have it already. Otherwise
    // only our own folders: never a search path that someone else can set.
    library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    const QString here = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    files << here + QLatin1String(kLibrary) << QDir::cleanPath(here + QStringLiteral(ZELK_PLUGIN_DIR_FROM_BIN "/") + QLatin1String(kLibrary));
  }
  QStringList why;
  for (const QString& file : files) {
    if (library) break;
    if (!QFileInfo(file).isAbsolute() || !QFileInfo::exists(file)) {
      why << file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOENT));
      continue;
    }
    library = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) why << QString::fromLocal8Bit(dlerror());
  }
  if (!library) {
    if (error) *error = why.join(QStringLiteral("; "));
    return nullptr;
  }
  // The library stays loaded for the life of the program: its views may outlive any one window.
  const auto make = reinterpret_cast<MakePlotView>(dlsym(library, kMakePlotViewSymbol));
  PlotView* view = make ? make(kPlotViewVersion) : nullptr;
  if (!view && error) *error = QStringLiteral("%1: not a drift plot of this version").arg(QLatin1String(kLibrary));
  return view;
}

DriftPlot::DriftPlot(const TrafficRecorder& recorder, std::function<int()> threshold, QWidget* parent)
    : QWidget(parent), m_recorder(recorder), m_threshold(std::move(threshold)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void DriftPlot::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (m_view || m_unavailable) return;
  m_view = LoadPlotView(&m_why);
  if (m_view) {
    layout()->addWidget(m_view);
    m_view->SetTexts(Texts());
    Refresh();
    return;
  }
  m_unavailable = new QLabel;
  m_unavailable->setAlignment(Qt::AlignCenter);
  m_unavailable->setWordWrap(true);
  m_unavailable->setTextFormat(Qt::PlainText);
  layout()->addWidget(m_unavailable);
  SetEnglish(m_english);
}

PlotTexts DriftPlot::Texts() const {
  return {texts::kDriftPlotTitle.In(m_english), texts::kSecondsBefore.In(m_english), texts::kDriftValueSeries.In(m_english)};
}

void DriftPlot::SetEnglish(bool english) {
  m_english = english;
  if (m_view) {
    m_view->SetTexts(Texts());
    Refresh();
  }
  if (m_unavailable) m_unavailable->setText(texts::kPlotUnavailable.In(english).arg(m_why));
}

void DriftPlot::Refresh() {
  if (!m_view) return;
  const int threshold = m_threshold ? m_threshold() : 0;
  PlotFrame frame = FrameOf(m_recorder.DriftSamples(), TrafficRecorder::NowMs(), threshold);
  frame.limit = texts::kDriftThreshold.In(m_english).arg(threshold);
  m_view->Show(frame);
}

qint64 DriftPlot::LastPaintNs() const { return m_view ? m_view->LastPaintNs() : 0; }

QList<QPointF> DriftPlot::Points() const { return m_view ? m_view->Points() : QList<QPointF>{}; }

double DriftPlot::ThresholdShown() const { return m_view ? m_view->ThresholdShown() : 0; }
