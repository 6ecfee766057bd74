/*
 * Paints the recorder's drift samples as a curve over time, with now at the right edge and the
 * threshold as a dashed line. Each paint works from the recorder's samples and a fresh call of the
 * threshold function, so the widget itself keeps only the language. The value range has to be
 * settled first: the mappings from value and time to pixels rest on it, and the grid, threshold
 * and curve are all placed through them.
 */
#include "DriftPlot.h"

#include "Texts.h"
#include "TrafficRecorder.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

// The recorder is held by reference and read at every paint, so it must outlive the plot.
DriftPlot::DriftPlot(const TrafficRecorder& recorder, std::function<int()> threshold, QWidget* parent)
    : QWidget(parent), m_recorder(recorder), m_threshold(std::move(threshold)) {
  // paintEvent draws no background of its own; this fill clears the previous picture.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

void DriftPlot::SetEnglish(bool english) {
  m_english = english;
  update();
}

namespace {
// A round step for about `ticks` divisions of `span`.
double NiceStep(double span, int ticks) {
  // span must be above zero, as its logarithm is taken. A span of 11 in 4 ticks gives raw 2.75 and
  // magnitude 1, so the step is 5.
  const double raw = span / std::max(ticks, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * magnitude) return m * magnitude;
  // Reached only if rounding puts raw just above ten times the magnitude.
  return 10 * magnitude;
}
}  // namespace

void DriftPlot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QFontMetrics fm = p.fontMetrics();
  p.drawText(QRect(0, 4, width(), fm.height()), Qt::AlignHCenter, texts::kDriftPlotTitle.In(m_english));

  const std::deque<DriftSample>& samples = m_recorder.DriftSamples();
  const std::int64_t now = TrafficRecorder::NowMs();
  const std::int64_t span = TrafficRecorder::kDriftSpanMs;
  const int threshold = m_threshold ? m_threshold() : 0;

  const int left = fm.horizontalAdvance(QStringLiteral("-000000")) + 10;
  const QRect area(left, fm.height() + 12, width() - left - 12, height() - 2 * fm.height() - 24);
  // In a very small window only the title is drawn; the divisions below need a real area.
  if (area.width() < 20 || area.height() < 20) return;

  // The vertical range covers the values shown and the threshold, and never collapses.
  double lo = threshold, hi = threshold;
  for (const DriftSample& s : samples) {
    // Old samples must not stretch the range, and the curve below skips them by the same test.
    if (now - s.atMs > span) continue;
    lo = std::min<double>(lo, s.value);
    hi = std::max<double>(hi, s.value);
  }
  // Without this a flat record would make yOf divide by zero. With all values at 100 the range
  // becomes 95 to 105, then 94.5 to 105.5 with the padding.
  if (hi - lo < 10) {
    lo -= 5;
    hi += 5;
  }
  const double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  // Pixels grow downward, so lo lies at the bottom of the area and hi at its top.
  auto yOf = [&](double v) { return area.bottom() - (v - lo) / (hi - lo) * area.height(); };
  auto xOf = [&](std::int64_t at) { return area.right() - double(now - at) / double(span) * area.width(); };

  // Grid and axis labels.
  p.setPen(QColor(220, 220, 220));
  const double step = NiceStep(hi - lo, std::max(2, area.height() / (fm.height() * 3)));
  // Starts at the first multiple of step not below lo: with lo 94.5 and step 5 that is 95.
  for (double v = std::ceil(lo / step) * step; v <= hi; v += step) {
    const int y = static_cast<int>(yOf(v));
    p.setPen(QColor(225, 225, 225));
    p.drawLine(area.left(), y, area.right(), y);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(0, y - fm.height() / 2, left - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'g', 6));
  }
  for (int minute = 0; minute <= 10; minute += 2) {
    const int x = static_cast<int>(xOf(now - minute * 60000LL));
    p.setPen(QColor(225, 225, 225));
    p.drawLine(x, area.top(), x, area.bottom());
    p.setPen(palette().color(QPalette::Text));
    const QString label = minute == 0 ? QStringLiteral("0") : texts::kSecondsAgo.In(m_english).arg(minute * 60);
    p.drawText(QRect(x - 60, area.bottom() + 4, 120, fm.height()), Qt::AlignHCenter, label);
  }
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(area);

  // The threshold.
  QPen dashed(QColor(200, 40, 40), 1, Qt::DashLine);
  p.setPen(dashed);
  const int ty = static_cast<int>(yOf(threshold));
  p.drawLine(area.left(), ty, area.right(), ty);
  p.drawText(area.left() + 4, ty - 3, texts::kDriftThreshold.In(m_english).arg(threshold));

  // The samples.back() at the end relies on this return.
  if (samples.empty()) {
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(area, Qt::AlignCenter, texts::kNoDriftValues.In(m_english));
    return;
  }
  // One column of pixels per bucket: its lowest and highest value and the line between
  // neighbours, so a long fast record costs the width of the plot, not its length.
  std::vector<std::pair<double, double>> columns(static_cast<std::size_t>(area.width()) + 1, {1e300, -1e300});
  for (const DriftSample& s : samples) {
    if (now - s.atMs > span) continue;
    // A sample stamped after now was taken would fall right of the area; it goes into the last
    // column.
    const int c = std::clamp(static_cast<int>(xOf(s.atMs)) - area.left(), 0, area.width());
    auto& [mn, mx] = columns[static_cast<std::size_t>(c)];
    mn = std::min<double>(mn, s.value);
    mx = std::max<double>(mx, s.value);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(20, 90, 200), 1.5));
  QPainterPath path;
  bool started = false;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto [mn, mx] = columns[c];
    // Empty columns add no point, so the line runs straight across a gap.
    if (mn > mx) continue;
    const double x = area.left() + static_cast<double>(c);
    if (!started) {
      path.moveTo(x, yOf(mn));
      started = true;
    } else {
      path.lineTo(x, yOf(mn));
    }
    // A vertical stroke shows the column's spread; the next column is joined from its highest
    // value.
    if (mx != mn) path.lineTo(x, yOf(mx));
  }
  p.drawPath(path);
  const DriftSample& last = samples.back();
  p.setBrush(QColor(20, 90, 200));
  p.drawEllipse(QPointF(xOf(last.atMs), yOf(last.value)), 3, 3);
}
