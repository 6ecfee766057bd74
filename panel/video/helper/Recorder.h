// The stream as received (parsed, never decoded or encoded again) into Matroska segments.
// The panel makes each segment's files and hands them over, open, on a socket ahead of
// their use: the helper may write in no folder, so it can neither make files of its own
// nor reach one recorded before. It runs in a pipeline of its own beside the picture's:
// a full or slow disk ends or thins the recording, never the picture.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace video {

// The record branch of a decode chain, from the parser's tee named "split": `caps` is
// what the muxer takes of the parsed codec.
std::string RecordBranch(const std::string& caps);

class Recorder {
 public:
  // `say` is called on the main loop and on streaming threads alike (a line each). A
  // segment ends by its time or its size, whichever comes first: `segmentBytes` is cut
  // to kMostSegmentBytes, well below what the helper may write to one file. `spares` is
  // the helper's end of the socket the files come on (each message: its number, then the
  // video's and the rows' descriptors).
  Recorder(int spares, GstClockTime segment, guint64 segmentBytes, std::function<void(const std::string&)> say);
  static constexpr guint64 kMostSegmentBytes = 56ull << 20, kLeastSegmentBytes = 1ull << 20;
  // More than the panel keeps ahead: what comes past it is closed unused.
  static constexpr std::size_t kMostSpares = 4;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The socket is read on the main loop from now on.
  void Listen();
  // The record branch's appsink in `pipeline`, whose clock and start the segments keep.
  void Attach(GstElement* pipeline);
  // From the main loop, on the panel's word.
  void Start();
  void Stop();
  // Nothing is being written or finished: an orderly end may go on.
  bool Idle();
  // A row of the traffic record, made at `steadyUs` (the monotonic clock the picture's
  // clock runs on): a subtitle in the current segment at that instant, and a line of its
  // CSV file with the video's time. Nothing while no segment is written.
  void Line(std::int64_t steadyUs, const std::string& csv, const std::string& text);

 private:
  // One file: a pipeline of its own (appsrc, muxer, file), finished in the background by
  // its end of stream while the next one is written.
  struct Segment {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstElement* line = nullptr;  // the subtitles
    std::FILE* csv = nullptr;
    GstClockTime firstPts = 0;
    GstClockTime lineAt = 0;  // the subtitles' time so far: a row is never before it
    guint64 bytes = 0;        // what the muxer was handed: pictures and rows
    guint64 csvBytes = 0;
    guint watch = 0;
    int fd = -1;  // the video's file, the panel's: closed once the muxer is done with it
  };
  struct Spare {
    unsigned number = 0;
    int video = -1, rows = -1;
  };
  static GstFlowReturn OnSample(GstAppSink* sink, gpointer self);
  static gboolean OnBus(GstBus*, GstMessage* message, gpointer self);
  static gboolean OnSecond(gpointer self);
  static gboolean OnFailed(gpointer self);
  static gboolean OnSpare(gint fd, GIOCondition condition, gpointer self);
  void Take(GstSample* sample);
  Segment* NewSegment(GstCaps* caps, GstClockTime pts, bool* broken);  // null: no file yet, or `broken`
  void Close(Segment* segment);
  void Forget(Segment* segment);  // its bus watch is ending
  static void EndStreams(Segment* segment);
  void Ended(const char* why);
  bool RoomLeft() const;

  int m_sparesFd = -1;
  guint m_sparesWatch = 0;
  int m_diskFd = -1;  // a file on the recordings' disk: its free space, and its sync
  GstClockTime m_segment;
  guint64 m_segmentBytes;
  guint64 m_lastGop = 0, m_sinceKey = 0;  // a group of pictures' bytes: the room a segment keeps for the next
  std::function<void(const std::string&)> m_say;
  GstElement* m_main = nullptr;
  guint m_timer = 0;
  bool m_active = false;    // started, and its end not yet said
  bool m_stopping = false;  // stopped by the panel: said once the last segment is whole
  // Taken on the parser's streaming thread and the main loop (a standard mutex: glib's
  // are invisible to ThreadSanitizer).
  std::mutex m_lock;
  bool m_on = false;
  bool m_awaitKey = true;
  Segment* m_current = nullptr;
  std::vector<Segment*> m_segments;  // every one not yet finished, the current one too
  std::vector<Spare> m_spares;       // handed over, not yet begun
  guint64 m_bytes = 0, m_dropped = 0;
};

}  // namespace video
