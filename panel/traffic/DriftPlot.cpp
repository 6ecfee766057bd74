#include "DriftPlot.h"

#include "PaintTimed.h"
#include "Texts.h"
#include "TrafficRecorder.h"

#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <deque>
#include <vector>

namespace {

using TimedChartView = PaintTimed<QChartView>;

// A point for every pixel column at the most: the lowest and highest value of the
// samples that fall in it. Ten minutes of a fast link cost the width of the plot.
constexpr int kColumns = 600;
constexpr std::int64_t kMinSpanMs = 60 * 1000;

}  // namespace

DriftPlot::DriftPlot(const TrafficRecorder& recorder, std::function<int()> threshold, QWidget* parent)
    : QWidget(parent), m_recorder(recorder), m_threshold(std::move(threshold)) {
  m_chart = new QChart;
  m_chart->legend()->setAlignment(Qt::AlignBottom);
  m_values = new QLineSeries;
  m_limit = new QLineSeries;
  QPen limitPen(QColor(200, 40, 40), 1.5, Qt::DashLine);
  m_limit->setPen(limitPen);
  m_values->setPen(QPen(QColor(20, 90, 200), 1.5));
  m_chart->addSeries(m_values);
  m_chart->addSeries(m_limit);
  m_time = new QValueAxis;
  m_time->setLabelFormat(QStringLiteral("%d"));
  m_value = new QValueAxis;
  m_value->setLabelFormat(QStringLiteral("%d"));
  m_chart->addAxis(m_time, Qt::AlignBottom);
  m_chart->addAxis(m_value, Qt::AlignLeft);
  for (QLineSeries* s : {m_values, m_limit}) {
    s->attachAxis(m_time);
    s->attachAxis(m_value);
  }
  m_view = new TimedChartView(m_chart);
  m_view->setRenderHint(QPainter::Antialiasing);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_view);
  SetEnglish(false);
  Refresh();
}

void DriftPlot::SetEnglish(bool english) {
  m_english = english;
  m_chart->setTitle(texts::kDriftPlotTitle.In(english));
  m_time->setTitleText(texts::kSecondsBefore.In(english));
  m_values->setName(texts::kDriftValueSeries.In(english));
  m_limit->setName(texts::kDriftThreshold.In(english).arg(m_threshold ? m_threshold() : 0));
}

void DriftPlot::Refresh() {
  const std::int64_t now = TrafficRecorder::NowMs();
  // Ten minutes at the most; a trim that began a minute ago fills the plot.
  const std::deque<DriftSample>& samples = m_recorder.DriftSamples();
  const std::int64_t seen = samples.empty() ? 0 : now - samples.front().atMs;
  const std::int64_t span = std::clamp<std::int64_t>((seen / kMinSpanMs + 1) * kMinSpanMs, kMinSpanMs, TrafficRecorder::kDriftSpanMs);
  const double spanS = static_cast<double>(span) / 1000.0;
  m_time->setRange(-spanS, 0);
  const int minutes = static_cast<int>(span / kMinSpanMs);
  m_time->setTickCount(minutes <= 5 ? minutes * 2 + 1 : minutes + 1);  // a tick every 30 s, or every minute
  std::vector<std::pair<int, int>> columns(kColumns, {INT32_MAX, INT32_MIN});
  for (const DriftSample& s : samples) {
    const std::int64_t age = now - s.atMs;
    if (age < 0 || age > span) continue;
    const auto c = static_cast<std::size_t>(std::min<std::int64_t>(kColumns - 1, (span - age) * kColumns / span));
    columns[c].first = std::min<int>(columns[c].first, s.value);
    columns[c].second = std::max<int>(columns[c].second, s.value);
  }
  QList<QPointF> points;
  int lo = 0, hi = 0;
  bool any = false;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto [mn, mx] = columns[c];
    if (mn > mx) continue;
    const double seconds = -spanS + spanS * static_cast<double>(c) / kColumns;
    points << QPointF(seconds, mn);
    if (mx != mn) points << QPointF(seconds, mx);
    lo = any ? std::min(lo, mn) : mn;
    hi = any ? std::max(hi, mx) : mx;
    any = true;
  }
  m_values->replace(points);
  const int threshold = m_threshold ? m_threshold() : 0;
  m_limit->replace(QList<QPointF>{{-spanS, double(threshold)}, {0, double(threshold)}});
  m_limit->setName(texts::kDriftThreshold.In(m_english).arg(threshold));
  lo = any ? std::min(lo, threshold) : threshold;
  hi = any ? std::max(hi, threshold) : threshold;
  const double pad = std::max(5.0, (hi - lo) * 0.05);
  m_value->setRange(lo - pad, hi + pad);
  m_value->applyNiceNumbers();
}

qint64 DriftPlot::LastPaintNs() const { return static_cast<TimedChartView*>(m_view)->LastPaintNs(); }

QList<QPointF> DriftPlot::Points() const { return m_values->points(); }

double DriftPlot::ThresholdShown() const { return m_limit->points().isEmpty() ? 0 : m_limit->points().first().y(); }
