// The drift values of the last ten minutes against the threshold, drawn by hand:
// the window's start-up and memory stay as they were (see bench/README.md).
#pragma once

#include <QWidget>
#include <functional>

class TrafficRecorder;

class DriftPlot : public QWidget {
  Q_OBJECT

 public:
  // `threshold` gives the value taken from 1017 when the plot is drawn.
  DriftPlot(const TrafficRecorder& recorder, std::function<int()> threshold, QWidget* parent = nullptr);
  void SetEnglish(bool english);
  QSize sizeHint() const override { return {640, 320}; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  const TrafficRecorder& m_recorder;
  std::function<int()> m_threshold;
  bool m_english = false;
};
