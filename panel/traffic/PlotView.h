// What the drift plot draws, and the view that draws it. The view lives in a library of
// its own (libzelk_drift_plot.so, with Qt Charts and Qt OpenGL) that is loaded the first
// time the plot is shown: a panel that never shows it never loads them.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

// Raised whenever PlotView or what it is handed changes: an older library is refused.
inline constexpr int kPlotViewVersion = 1;

struct PlotTexts {
  QString title, time, values;
};

struct PlotFrame {
  double spanS = 60;  // the time axis runs from -spanS to 0
  int ticks = 3;
  QList<QPointF> values;
  double threshold = 0;
  QString limit;  // the threshold line's name, which carries its value
  double low = 0, high = 0;  // the value axis
};

class PlotView : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void SetTexts(const PlotTexts& texts) = 0;
  virtual void Show(const PlotFrame& frame) = 0;
  virtual qint64 LastPaintNs() const = 0;
  // For tests: what is drawn.
  virtual QList<QPointF> Points() const = 0;
  virtual double ThresholdShown() const = 0;
};

// The library's one entry: a new view, or null when `version` is not its own.
using MakePlotView = PlotView* (*)(int version);
inline constexpr const char* kMakePlotViewSymbol = "zelk_make_plot_view";
