/*
 * Serves the recorder's ring to a view without copying it: the model keeps two ring numbers, and
 * its rows are the entries from m_first up to m_next. Sync moves these two and tells the views;
 * data and headerData read the ring and the current language at each call. The row count therefore
 * stands still between calls of Sync, even while the ring runs ahead.
 */
#include "TrafficModel.h"

#include "Texts.h"
#include "TrafficRecorder.h"

#include <QColor>
#include <QFont>

TrafficModel::TrafficModel(const TrafficRecorder& recorder, QObject* parent)
    : QAbstractTableModel(parent), m_recorder(recorder) {
  m_bytesFont.setFamily(QStringLiteral("monospace"));
  m_bytesFont.setStyleHint(QFont::Monospace);
  // An empty range, which makes the Sync below take its reset path and load what the ring already
  // holds.
  m_first = m_next = recorder.Ring().First();
  Sync();
}

void TrafficModel::Sync() {
  const zelk::TrafficRing& ring = m_recorder.Ring();
  if (ring.First() >= m_next || ring.First() < m_first) {
    // Cleared, or everything shown has been dropped: start again from the ring.
    beginResetModel();
    m_first = ring.First();
    m_next = ring.Next();
    endResetModel();
    return;
  }
  // Dropped rows go before new ones come, as rowCount is taken from both bounds. With rows for 100
  // to 199 and a ring now holding 130 to 249, rows 0 to 29 are removed, 70 stay, and rows 70 to
  // 119 are inserted. Each bound moves between its begin and end call, as Qt requires.
  if (ring.First() > m_first) {
    beginRemoveRows({}, 0, static_cast<int>(ring.First() - m_first) - 1);
    m_first = ring.First();
    endRemoveRows();
  }
  if (ring.Next() > m_next) {
    beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(ring.Next() - m_next) - 1);
    m_next = ring.Next();
    endInsertRows();
  }
}

bool TrafficModel::Behind() const {
  const zelk::TrafficRing& ring = m_recorder.Ring();
  return ring.First() != m_first || ring.Next() != m_next;
}

void TrafficModel::SetEnglish(bool english) {
  m_english = english;
  emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
  if (rowCount() > 0) emit dataChanged(index(0, Direction), index(rowCount() - 1, Checksum));
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_next - m_first);
}

int TrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  const zelk::TrafficEntry* e = m_recorder.Ring().At(SeqOf(index.row()));
  // The ring may have dropped this entry since the last Sync; its cells are blank until the row
  // goes.
  if (!e) return {};
  // Neither the column nor the language counts here, so the filter's patterns hold in both
  // languages.
  if (role == kWayRole) return QString::fromLatin1(zelk::WayName(e->way));
  if (role == Qt::TextAlignmentRole && index.column() == Time) return int(Qt::AlignRight | Qt::AlignVCenter);
  if (role == Qt::FontRole && index.column() == Bytes) return m_bytesFont;
  if (role == Qt::ForegroundRole && index.column() == Checksum && e->checksum == zelk::ChecksumState::Bad)
    return QColor(Qt::red);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case Time:
      // Microseconds shown as milliseconds: 1234567 becomes 1234.567.
      return QString::number(static_cast<double>(e->sinceOpenUs) / 1000.0, 'f', 3);
    case Direction:
      return (e->way == zelk::Way::Out ? texts::kWayOut : e->way == zelk::Way::In ? texts::kWayIn : texts::kWayLink).In(m_english);
    case Bytes:
      return QString::fromUtf8(zelk::ShownBytes(*e).c_str());
    case Meaning:
      return QString::fromUtf8(e->meaning.c_str());
    case Checksum:
      return (e->checksum == zelk::ChecksumState::Good  ? texts::kChecksumGood
              : e->checksum == zelk::ChecksumState::Bad ? texts::kChecksumBad
                                                        : texts::kChecksumNone).In(m_english);
    default:
      return {};
  }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  // In the order of Column, since the section number is the index.
  static const StateText* const kHeaders[ColumnCount] = {&texts::kColumnTime, &texts::kColumnDirection, &texts::kColumnBytes,
                                                         &texts::kColumnMeaning, &texts::kColumnChecksum};
  return section >= 0 && section < ColumnCount ? kHeaders[section]->In(m_english) : QVariant();
}
