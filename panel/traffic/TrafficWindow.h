// The link inspector: every frame sent and block received, and the drift plot. Opens
// from the main window's context menu; not modal; follows the language switch.
#pragma once

#include <QWidget>
#include <functional>

class DriftPlot;
class Prompter;
class QComboBox;
class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class QTimer;
class TrafficModel;
class TrafficRecorder;

class TrafficWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Filter { All, Out, In };

  TrafficWindow(TrafficRecorder& recorder, Prompter& prompter, std::function<int()> threshold,
                QWidget* parent = nullptr);
  void SetEnglish(bool english);

  // What the buttons do, for the operator and for tests.
  void SetFilter(Filter f);
  void SetPaused(bool paused);
  bool Paused() const;
  void Refresh();
  // Writes the rows shown (filter applied) as CSV; false with the reason on failure.
  bool SaveCsv(const QString& path, QString* error) const;

  QTableView* Table() const { return m_table; }
  QTabWidget* Tabs() const { return m_tabs; }
  TrafficModel* Model() const { return m_model; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void OnSave();

  TrafficRecorder& m_recorder;
  Prompter& m_prompter;
  bool m_english = false;
  TrafficModel* m_model;
  QSortFilterProxyModel* m_filtered;
  QTabWidget* m_tabs;
  QTableView* m_table;
  QComboBox* m_filter;
  QPushButton* m_pause;
  QPushButton* m_clear;
  QPushButton* m_save;
  DriftPlot* m_plot;
  QTimer* m_refresh;
};
