// The review's timeline (its ticks, the clip's span, a click or a drag to seek) and the
// clocks a recording's times are shown in.
#include "ReviewWindow.h"

#include "Catalogue.h"
#include "ChildSide.h"
#include "FileDialogs.h"
#include "HelperWords.h"
#include "Motion.h"
#include "Texts.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>
#include <fcntl.h>
#include <unistd.h>


// Hours once there are any: "1:00:19.530", not "60:19.530".
QString ReviewClock(qint64 us, bool withMs) {
  const qint64 ms = std::max<qint64>(us, 0) / 1000;
  QString text = ms >= 3600000 ? QStringLiteral("%1:%2:%3").arg(ms / 3600000).arg(ms / 60000 % 60, 2, 10, QLatin1Char('0')).arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                               : QStringLiteral("%1:%2").arg(ms / 60000, 2, 10, QLatin1Char('0')).arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
  if (withMs) text += QStringLiteral(".%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
  return text;
}

// A segment's name is its first picture's time (UTC, to the second): the wall-clock time
// of a time in it, or an invalid one for a file of another name.
QDateTime ReviewWallClock(const QString& fileName, qint64 us) {
  static const QRegularExpression form(QStringLiteral("^(\\d{8}-\\d{6})(-\\d{1,2})?\\.mkv$"));
  const QRegularExpressionMatch m = form.match(fileName);
  if (!m.hasMatch()) return {};
  QDateTime start = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
  if (!start.isValid()) return {};
  start.setTimeZone(QTimeZone::utc());
  return start.addMSecs(std::max<qint64>(us, 0) / 1000);
}

ReviewTimeline::ReviewTimeline(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void ReviewTimeline::SetLength(qint64 us) {
  m_lengthUs = std::max<qint64>(us, 0);
  update();
}

void ReviewTimeline::SetMarks(std::vector<std::pair<qint64, Mark>> marks) {
  m_marks = std::move(marks);
  update();
}

void ReviewTimeline::SetPlayhead(qint64 us) {
  if (us == m_playheadUs) return;
  m_playheadUs = us;
  update();
}

void ReviewTimeline::SetClip(qint64 fromUs, qint64 toUs) {
  m_fromUs = fromUs;
  m_toUs = toUs;
  update();
}

int ReviewTimeline::XOf(qint64 us) const {
  if (m_lengthUs <= 0) return 0;
  return static_cast<int>(std::clamp<qint64>(us, 0, m_lengthUs) * (width() - 1) / m_lengthUs);
}

qint64 ReviewTimeline::AtX(int x) const {
  if (width() <= 1) return 0;
  return std::clamp<qint64>(qint64(x) * m_lengthUs / (width() - 1), 0, m_lengthUs);
}

void ReviewTimeline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int h = height();
  p.fillRect(QRect(0, 0, width(), h - kLabelH), palette().base());
  if (m_fromUs >= 0 && m_toUs > m_fromUs) p.fillRect(QRect(QPoint(XOf(m_fromUs), 0), QPoint(XOf(m_toUs), h - kLabelH - 1)), QColor(80, 140, 220, 70));
  // Thousands of marks in a few hundred pixels: one line a pixel and kind.
  int lastX[3] = {-1, -1, -1};
  for (const auto& [us, mark] : m_marks) {
    const int x = XOf(us), kind = static_cast<int>(mark);
    if (x == lastX[kind]) continue;
    lastX[kind] = x;
    const QColor colour = mark == Mark::Start ? QColor(20, 150, 40) : mark == Mark::Stop ? QColor(200, 30, 30) : QColor(40, 80, 220);
    p.setPen(colour);
    const int bottom = h - kLabelH - 1;
    if (mark == Mark::Link) p.drawLine(x, 0, x, bottom);
    else if (mark == Mark::Start) p.drawLine(x, 0, x, bottom / 2);
    else p.drawLine(x, bottom / 2, x, bottom);
  }
  // Labels at a round step, far enough apart to be read.
  if (m_lengthUs > 0 && width() > 1) {
    static constexpr qint64 kStepsS[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    const QFontMetrics metrics = fontMetrics();
    const int room = metrics.horizontalAdvance(ReviewClock(m_lengthUs, false)) + 24;
    qint64 stepS = kStepsS[std::size(kStepsS) - 1];
    for (const qint64 candidate : kStepsS)
      if (XOf(candidate * 1000000) - XOf(0) >= room) {
        stepS = candidate;
        break;
      }
    p.setPen(palette().placeholderText().color());
    for (qint64 us = 0; us <= m_lengthUs; us += stepS * 1000000) {
      const int tx = XOf(us);
      p.drawLine(tx, h - kLabelH, tx, h - kLabelH + 3);
      const QString label = ReviewClock(us, false);
      const int w = metrics.horizontalAdvance(label);
      if (tx + w / 2 < width()) p.drawText(QRect(std::max(0, tx - w / 2), h - kLabelH + 3, w, kLabelH - 3), Qt::AlignCenter, label);
    }
  }
  p.setPen(QPen(palette().text().color(), 2));
  const int x = XOf(m_playheadUs);
  p.drawLine(x, 0, x, h - kLabelH);
}

void ReviewTimeline::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  m_lastSeekMs = QDateTime::currentMSecsSinceEpoch();
  emit seekTo(AtX(e->position().toPoint().x()));
}

// While dragging, a seek at most every 100 ms: each decodes from a key frame.
void ReviewTimeline::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now - m_lastSeekMs < 100) return;
  m_lastSeekMs = now;
  emit seekTo(AtX(e->position().toPoint().x()));
}

void ReviewTimeline::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit seekTo(AtX(e->position().toPoint().x()));
}
