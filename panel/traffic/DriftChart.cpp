// The drift plot's view in Qt Charts. Built as libzelk_drift_plot.so and loaded when the
// plot is first shown (DriftPlot).
#include "PaintTimed.h"
#include "PlotView.h"

#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

namespace {

using TimedChartView = PaintTimed<QChartView>;

class DriftChart final : public PlotView {
 public:
  DriftChart() {
    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_values = new QLineSeries;
    m_limit = new QLineSeries;
    m_limit->setPen(QPen(QColor(200, 40, 40), 1.5, Qt::DashLine));
    m_values->setPen(QPen(QColor(20, 90, 200), 1.5));
    m_chart->addSeries(m_values);
    m_chart->addSeries(m_limit);
    m_time = new QValueAxis;
    m_time->setLabelFormat(QStringLiteral("%d"));
    m_value = new QValueAxis;
    m_value->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(m_time, Qt::AlignBottom);
    m_chart->addAxis(m_value, Qt::AlignLeft);
    // An axis can be attached only once both it and the series belong to the chart, so the
    // addSeries and addAxis calls come first. Sharing both axes keeps the threshold on the scale
    // of the values.
    for (QLineSeries* s : {m_values, m_limit}) {
      s->attachAxis(m_time);
      s->attachAxis(m_value);
    }
    m_view = new TimedChartView(m_chart);
    m_view->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
  }

  void SetTexts(const PlotTexts& texts) override {
    m_chart->setTitle(texts.title);
    m_time->setTitleText(texts.time);
    m_values->setName(texts.values);
  }

  // Each call replaces the whole picture; nothing is carried over from the last frame.
  void Show(const PlotFrame& frame) override {
    m_time->setRange(-frame.spanS, 0);
    m_time->setTickCount(frame.ticks);
    m_values->replace(frame.values);
    // Two points draw the level line: a span of 120 s and a threshold of 400 give (-120, 400) and
    // (0, 400).
    m_limit->replace(QList<QPointF>{{-frame.spanS, frame.threshold}, {0, frame.threshold}});
    m_limit->setName(frame.limit);
    m_value->setRange(frame.low, frame.high);
    // Widens the range just set to round numbers and may change the tick count, so it must follow
    // setRange. The time axis keeps its exact span and ticks.
    m_value->applyNiceNumbers();
  }

  qint64 LastPaintNs() const override { return m_view->LastPaintNs(); }
  QList<QPointF> Points() const override { return m_values->points(); }
  // Both points have the same y, so the first will do; before the first Show there is none and the
  // answer is 0.
  double ThresholdShown() const override { return m_limit->points().isEmpty() ? 0 : m_limit->points().first().y(); }

 private:
  QChart* m_chart;
  TimedChartView* m_view;
  QLineSeries* m_values;
  QLineSeries* m_limit;
  QValueAxis* m_time;
  QValueAxis* m_value;
};

}  // namespace

// C linkage keeps the name plain for dlsym. Another version gets null, which LoadPlotView reports
// as an error.
extern "C" Q_DECL_EXPORT PlotView* zelk_make_plot_view(int version) {
  return version == kPlotViewVersion ? new DriftChart : nullptr;
}
