// The drift values of the last ten minutes against the threshold, in a Qt Charts view.
// The charts library is linked, not loaded later: it adds 1.1 MB and 2 ms to the
// window's start (see bench/README.md).
#pragma once

#include <QWidget>
#include <functional>

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
class TrafficRecorder;

class DriftPlot : public QWidget {
  Q_OBJECT

 public:
  // `threshold` gives the value taken from 1017 when the plot is brought up to date.
  DriftPlot(const TrafficRecorder& recorder, std::function<int()> threshold, QWidget* parent = nullptr);
  void SetEnglish(bool english);
  // Brings the series up to date with the record; the view repaints later.
  void Refresh();
  qint64 LastPaintNs() const;
  QSize sizeHint() const override { return {640, 320}; }

  // For tests: the points drawn (seconds before now, value) and the threshold line.
  QList<QPointF> Points() const;
  double ThresholdShown() const;

 private:
  const TrafficRecorder& m_recorder;
  std::function<int()> m_threshold;
  bool m_english = false;
  QChart* m_chart;
  QChartView* m_view;
  QLineSeries* m_values;
  QLineSeries* m_limit;
  QValueAxis* m_time;
  QValueAxis* m_value;
};
