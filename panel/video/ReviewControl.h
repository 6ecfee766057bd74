// A recording reviewed by its helper: played, paused, stepped and sought at the
// operator's word, what the helper says of the file (its length, its end, a picture or
// none), and the file's rows of the line, read off the window thread once it hands them.
#pragma once

#include "ReviewRows.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace video {

class HelperProcess;
struct Notice;

class ReviewControl : public QObject {
  Q_OBJECT

 public:
  struct State {
    bool playing = false;
    bool ended = false;    // the last picture reached; Play starts again from the first
    qint64 lengthUs = 0;   // 0 while unknown
    qint64 cutAtUs = -1;   // its pictures end here, before the length its header gave
    bool noPicture = false;  // a file without one (a header only)
  };
  // Ended this much before the length its header gives: cut off.
  static constexpr qint64 kCutUs = 1000000;
  using RowList = std::shared_ptr<const std::vector<ReviewRow>>;

  // `helper`: the one that plays the file, while there is one.
  explicit ReviewControl(HelperProcess& helper, QObject* parent = nullptr);

  // A new file (or none): what was known of the last is forgotten.
  void Begin(bool reviewing);
  bool Reviewing() const { return m_reviewing; }
  const State& Current() const { return m_state; }
  const RowList& Rows() const { return m_rows; }
  void Play();
  void Pause();
  void Step();
  void Seek(qint64 us);
  // `fileUs`: the shown picture's time in the file, or -1; `memory`: the snapshot memory
  // the rows come through.
  void Heard(const Notice& n, qint64 fileUs, int memory);

 signals:
  void changed();
  void rowsChanged();

 private:
  void Tell(std::string_view word);

  HelperProcess& m_helper;
  bool m_reviewing = false;
  State m_state;
  RowList m_rows = std::make_shared<const std::vector<ReviewRow>>();
  std::uint64_t m_rowsAsked = 0;  // which file's rows a pool thread reads
};

}  // namespace video
