// The stream as received (parsed, never decoded or encoded again) into Matroska segments
// in one folder. It runs in a pipeline of its own beside the picture's: a full or slow
// disk ends or thins the recording, never the picture.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace video {

// The record branch of a decode chain, from the parser's tee named "split": `caps` is
// what the muxer takes of the parsed codec.
std::string RecordBranch(const std::string& caps);

class Recorder {
 public:
  // `say` is called on the main loop and on streaming threads alike (a line each). A
  // segment ends by its time or its size, whichever comes first: `segmentBytes` is cut
  // to kMostSegmentBytes, well below what the helper may write to one file.
  Recorder(std::string folder, GstClockTime segment, guint64 segmentBytes, std::function<void(const std::string&)> say);
  static constexpr guint64 kMostSegmentBytes = 56ull << 20, kLeastSegmentBytes = 1ull << 20;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The folder is opened before the sandbox is entered (and made first with `make`: an
  // operator who never records gets no folder); false: it is not there or cannot be written.
  bool Open(bool make);
  const std::string& Folder() const { return m_folder; }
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
  };
  static GstFlowReturn OnSample(GstAppSink* sink, gpointer self);
  static gboolean OnBus(GstBus*, GstMessage* message, gpointer self);
  static gboolean OnSecond(gpointer self);
  static gboolean OnFailed(gpointer self);
  void Take(GstSample* sample);
  Segment* NewSegment(GstCaps* caps, GstClockTime pts);
  void Close(Segment* segment);
  void Forget(Segment* segment);  // its bus watch is ending
  static void EndStreams(Segment* segment);
  void Ended(const char* why);
  bool RoomLeft() const;

  std::string m_folder;
  int m_folderFd = -1;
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
  guint64 m_bytes = 0, m_dropped = 0;
};

}  // namespace video
