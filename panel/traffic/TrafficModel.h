// The traffic record as a table. The model follows the ring in batches (Sync), so a
// fast link costs one update per batch, not one per entry.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <cstdint>

class TrafficRecorder;

class TrafficModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { Time, Direction, Bytes, Meaning, Checksum, ColumnCount };
  static constexpr int kWayRole = Qt::UserRole + 1;  // "out" or "in", for the filter

  explicit TrafficModel(const TrafficRecorder& recorder, QObject* parent = nullptr);

  // Rows for what was recorded since the last call; rows for what the ring dropped go.
  void Sync();
  void SetEnglish(bool english);
  // The ring's number of a row's entry.
  std::uint64_t SeqOf(int row) const { return m_first + static_cast<std::uint64_t>(row); }
  // Whether the ring holds other entries than the rows.
  bool Behind() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const TrafficRecorder& m_recorder;
  std::uint64_t m_first = 0;  // ring number of row 0
  std::uint64_t m_next = 0;   // one past the last row
  bool m_english = false;
  QFont m_bytesFont;  // made once: a font per cell and paint costs more than the rest
};
