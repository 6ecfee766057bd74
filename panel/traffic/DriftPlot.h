// The drift values of the last ten minutes against the threshold. The chart itself
// (Qt Charts, with Qt OpenGL) is loaded the first time the plot is shown; a panel that
// never shows it starts without those libraries (see bench/README.md).
#pragma once

#include "PlotView.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class TrafficRecorder;

// A new chart view from the first of `candidates` (library files) that loads; null
// with the reason when none does. The default candidates: the library already in
// the process, beside the program, where the package installs it.
PlotView* LoadPlotView(QString* error, const QStringList& candidates = {});

class DriftPlot : public QWidget {
  Q_OBJECT

 public:
  // `threshold` gives the value taken from 1017 when the plot is brought up to date.
  DriftPlot(const TrafficRecorder& recorder, std::function<int()> threshold, QWidget* parent = nullptr);
  void SetEnglish(bool english);
  // Brings the plot up to date with the record; the view repaints later.
  void Refresh();
  qint64 LastPaintNs() const;
  QSize sizeHint() const override { return {640, 320}; }

  // What is drawn: the points (seconds before now, value) and the threshold line;
  // nothing before the plot is first shown.
  QList<QPointF> Points() const;
  double ThresholdShown() const;
  // The chart's library could not be loaded: the plot says so in its place.
  bool Unavailable() const { return m_unavailable != nullptr; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  PlotTexts Texts() const;

  const TrafficRecorder& m_recorder;
  std::function<int()> m_threshold;
  bool m_english = false;
  PlotView* m_view = nullptr;
  QLabel* m_unavailable = nullptr;
  QString m_why;
};
