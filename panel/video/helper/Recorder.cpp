#include "Recorder.h"

#include "HelperWords.h"

#include "Sandbox.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace video {

namespace {

// Free space a recording needs to start, and below which it ends while it runs: a disk
// the recordings fill must still leave the system room.
constexpr guint64 kStartFree = 64ull << 20;
constexpr guint64 kKeepFree = 16ull << 20;
// What may wait for the disk before the recording skips to the next key frame.
constexpr guint64 kBacklog = 32ull << 20;
// The muxer waits on the subtitles as on the picture: they are said to be empty up to a
// little before the picture (a row made then may still be on its way from the panel),
// every tenth of a second of it.
constexpr GstClockTime kLineLag = 150 * GST_MSECOND;
constexpr GstClockTime kLineGap = 100 * GST_MSECOND;
constexpr GstClockTime kRowShown = GST_SECOND;
// The muxer's own bytes and the index come on top of a segment's pictures and rows.
static_assert(Recorder::kMostSegmentBytes + (8ull << 20) <= kMostFileBytes, "a segment ends well before the helper may write no more");
constexpr const char* kCsvHeader = "video_s,time_ms,direction,bytes,meaning,checksum\n";

}  // namespace

std::string RecordBranch(const std::string& caps) {
  // On the parser's own thread, no queue: taking a buffer is a reference handed on.
  return " split. ! appsink name=record sync=false async=false max-buffers=0 drop=false caps=" + caps;
}

Recorder::Recorder(int spares, GstClockTime segment, guint64 segmentBytes, std::function<void(const std::string&)> say)
    : m_sparesFd(spares), m_segment(segment), m_segmentBytes(std::clamp<guint64>(segmentBytes, kLeastSegmentBytes, kMostSegmentBytes)), m_say(std::move(say)) {}

Recorder::~Recorder() {
  if (m_timer) g_source_remove(m_timer);
  if (m_sparesWatch) g_source_remove(m_sparesWatch);
  // What is not finished stays as far as it got: it plays without its index.
  for (Segment* s : std::vector<Segment*>(m_segments)) Close(s);
  for (const Spare& s : m_spares) {
    ::close(s.video);
    ::close(s.rows);
  }
  if (m_main) gst_object_unref(m_main);
  if (m_diskFd >= 0) ::close(m_diskFd);
  if (m_sparesFd >= 0) ::close(m_sparesFd);
}

bool Recorder::RoomLeft() const {
  struct statvfs fs {};
  if (m_diskFd < 0) return true;  // no file yet: looked at again each second
  if (::fstatvfs(m_diskFd, &fs) != 0) return false;
  return guint64(fs.f_bavail) * fs.f_frsize >= (m_on ? kKeepFree : kStartFree);
}

void Recorder::Start() {
  // Asked for before the stream has come, it starts with the stream's first key frame.
  if (m_on) return;
  if (!RoomLeft()) return m_say(words::RecordOff("full"));
  m_stopping = false;  // a segment still finishing is finished quietly
  m_active = true;
  m_lock.lock();
  m_on = true;
  m_awaitKey = true;
  m_bytes = m_dropped = 0;
  m_lock.unlock();
  if (!m_timer) m_timer = g_timeout_add_seconds(1, OnSecond, this);
}

void Recorder::Stop() {
  if (!m_on) return;
  m_lock.lock();
  m_on = false;
  Segment* last = std::exchange(m_current, nullptr);
  m_lock.unlock();
  if (!last) {  // no key frame came: nothing was written
    m_active = false;
    return m_say(words::RecordOff("stopped"));
  }
  // Said when its index is written.
  m_stopping = true;
  EndStreams(last);
}

bool Recorder::Idle() {
  std::lock_guard<std::mutex> lk(m_lock);
  return !m_on && m_segments.empty();
}

void Recorder::Ended(const char* why) {
  m_lock.lock();
  m_on = false;
  Segment* current = std::exchange(m_current, nullptr);
  m_lock.unlock();
  if (current) Close(current);  // the disk is the trouble: not asked for its index
  if (m_diskFd >= 0) ::syncfs(m_diskFd);
  m_stopping = false;
  if (!m_active) return;
  m_active = false;
  m_say(words::RecordOff(why));
}

// On the main loop (or at the end): the segment's pipeline goes, its file as it is.
void Recorder::Close(Segment* segment) {
  m_lock.lock();
  if (m_current == segment) m_current = nullptr;
  m_segments.erase(std::remove(m_segments.begin(), m_segments.end(), segment), m_segments.end());
  const bool last = m_segments.empty();
  const guint watch = segment->watch;
  m_lock.unlock();
  if (watch) g_source_remove(watch);
  gst_element_set_state(segment->pipeline, GST_STATE_NULL);
  gst_object_unref(segment->source);
  gst_object_unref(segment->line);
  gst_object_unref(segment->pipeline);
  if (segment->csv) std::fclose(segment->csv);
  if (segment->fd >= 0) ::close(segment->fd);
  delete segment;
  if (last && m_stopping) {
    m_stopping = false;
    m_active = false;
    if (m_diskFd >= 0) ::syncfs(m_diskFd);
    m_say(words::RecordOff("stopped"));
  }
}

// Under m_lock, on the parser's streaming thread: a new file from this key frame on, the
// first the panel handed over (it names it by the time it hears of it).
Recorder::Segment* Recorder::NewSegment(GstCaps* caps, GstClockTime pts, bool* broken) {
  if (m_spares.empty()) return nullptr;
  GError* error = nullptr;
  // Clusters of half a second to a second, unbuffered: a file cut off by a kill or a
  // power cut plays to its last second.
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=video is-live=true format=time do-timestamp=false block=false max-bytes=0 ! "
      "matroskamux name=mux offset-to-zero=true min-cluster-duration=500000000 max-cluster-duration=1000000000 ! "
      "fdsink name=file async=false "
      "appsrc name=line is-live=true format=time do-timestamp=false block=false max-bytes=0 caps=text/x-raw,format=utf8 ! "
      "mux.subtitle_0",
      &error);
  if (!pipeline || error) {
    if (error) g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    *broken = true;
    return nullptr;
  }
  const Spare spare = m_spares.front();
  m_spares.erase(m_spares.begin());
  GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
  g_object_set(file, "fd", spare.video, nullptr);
  gst_object_unref(file);
  auto* segment = new Segment;
  segment->fd = spare.video;
  segment->pipeline = pipeline;
  segment->source = gst_bin_get_by_name(GST_BIN(pipeline), "video");
  segment->line = gst_bin_get_by_name(GST_BIN(pipeline), "line");
  segment->firstPts = segment->lineAt = pts;
  // The rows beside it, with the video's time of each (no file, no rows: the video
  // matters more).
  if (!(segment->csv = ::fdopen(spare.rows, "w"))) ::close(spare.rows);
  if (segment->csv) std::fputs(kCsvHeader, segment->csv);
  gst_app_src_set_caps(GST_APP_SRC(segment->source), caps);
  // The picture's clock and start: a buffer's time here is the same instant there, and
  // on the panel's monotonic clock.
  if (GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(m_main))) {
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
  }
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline, gst_element_get_base_time(m_main));
  GstBus* bus = gst_element_get_bus(pipeline);
  segment->watch = gst_bus_add_watch(bus, OnBus, this);
  gst_object_unref(bus);
  m_segments.push_back(segment);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  m_say(words::RecordSegment(spare.number, (gst_element_get_base_time(m_main) + pts) / 1000));
  return segment;
}

GstFlowReturn Recorder::OnSample(GstAppSink* sink, gpointer self) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample) static_cast<Recorder*>(self)->Take(sample);
  if (sample) gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// On the parser's streaming thread: never waits for the disk, for the picture comes
// after it.
void Recorder::Take(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  const GstSegment* timing = gst_sample_get_segment(sample);
  if (!buffer || !timing) return;
  const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  // The picture pipeline's running time: the clock both pipelines share, less its start.
  const GstClockTime pts = GST_BUFFER_PTS_IS_VALID(buffer) ? gst_segment_to_running_time(timing, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                                           : GST_CLOCK_TIME_NONE;
  const guint64 size = gst_buffer_get_size(buffer);
  m_lock.lock();
  if (key) {
    m_lastGop = m_sinceKey;
    m_sinceKey = 0;
  }
  m_sinceKey += size;
  if (!m_on || (m_awaitKey && !key) || (!m_current && !GST_CLOCK_TIME_IS_VALID(pts))) {
    m_lock.unlock();
    return;
  }
  // At a key frame, a segment that would not hold another group of pictures like the
  // last one ends; one that a picture would take past its size ends at once, and the
  // pictures up to the next key frame are not recorded.
  if (!key && m_current && m_current->bytes + size > m_segmentBytes) {
    m_awaitKey = true;
    ++m_dropped;
    m_lock.unlock();
    return;
  }
  Segment* finished = nullptr;
  if (key && GST_CLOCK_TIME_IS_VALID(pts) &&
      (!m_current || pts >= m_current->firstPts + m_segment || m_current->bytes + size + 2 * m_lastGop > m_segmentBytes)) {
    bool broken = false;
    Segment* fresh = NewSegment(gst_sample_get_caps(sample), pts, &broken);
    if (broken) {
      m_on = false;
      m_lock.unlock();
      g_idle_add(OnFailed, this);
      return;
    }
    if (fresh) {
      finished = std::exchange(m_current, fresh);
    } else if (!m_current || m_current->bytes + size > m_segmentBytes) {
      // No file from the panel yet (its disk is slow): the one being written goes on
      // while it has room, else the pictures wait for the next key frame.
      m_awaitKey = true;
      ++m_dropped;
      m_lock.unlock();
      return;
    }
  }
  GstElement* source = nullptr;
  if (gst_app_src_get_current_level_bytes(GST_APP_SRC(m_current->source)) > kBacklog) {
    // The disk is behind: the pictures that need this one are dropped with it.
    m_awaitKey = true;
    ++m_dropped;
  } else {
    m_awaitKey = false;
    m_bytes += size;
    m_current->bytes += size;
    source = GST_ELEMENT(gst_object_ref(m_current->source));
  }
  if (finished) EndStreams(finished);  // finished in the background; closed when its index is written
  Segment* current = m_current;
  if (GST_CLOCK_TIME_IS_VALID(pts) && pts > current->lineAt + kLineLag + kLineGap) {
    const GstClockTime to = pts - kLineLag;
    gst_element_send_event(current->line, gst_event_new_gap(current->lineAt, to - current->lineAt));
    current->lineAt = to;
  }
  m_lock.unlock();
  if (!source) return;
  GstBuffer* timed = gst_buffer_copy(buffer);  // the bytes are shared, not copied
  GST_BUFFER_PTS(timed) = pts;
  if (GST_BUFFER_DTS_IS_VALID(buffer))
    GST_BUFFER_DTS(timed) = gst_segment_to_running_time(timing, GST_FORMAT_TIME, GST_BUFFER_DTS(buffer));
  gst_app_src_push_buffer(GST_APP_SRC(source), timed);
  gst_object_unref(source);
}

// The segment is found under the lock (it was made on a streaming thread, and the bus
// orders nothing a sanitizer can see).
gboolean Recorder::OnBus(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<Recorder*>(data);
  Segment* segment = nullptr;
  {
    std::lock_guard<std::mutex> lk(self->m_lock);
    for (Segment* s : self->m_segments)
      if (GST_MESSAGE_SRC(message) && (GST_MESSAGE_SRC(message) == GST_OBJECT(s->pipeline) ||
                                       gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(s->pipeline))))
        segment = s;
  }
  if (!segment) return FALSE;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      const bool full = error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT;
      if (error) g_error_free(error);
      self->Forget(segment);  // its watch ends by the FALSE returned
      self->Close(segment);
      self->Ended(full ? "full" : "write");
      return FALSE;
    }
    case GST_MESSAGE_EOS:
      self->Forget(segment);
      self->Close(segment);
      return FALSE;
    default:
      return TRUE;
  }
}

void Recorder::Line(std::int64_t steadyUs, const std::string& csv, const std::string& text) {
  if (steadyUs <= 0 || !m_main) return;
  const GstClockTime at = GstClockTime(steadyUs) * GST_USECOND, base = gst_element_get_base_time(m_main);
  std::lock_guard<std::mutex> lk(m_lock);
  Segment* s = m_current;
  if (!s || at < base) return;
  // Late rows (the panel was busy) show at once, never out of order.
  const GstClockTime pts = std::max(at - base, s->lineAt);
  s->lineAt = pts;
  // Rows count toward the segment's size; past it, they wait for the next segment's
  // start (a flood of rows does not take the file past what may be written).
  if (s->bytes + text.size() > m_segmentBytes) return;
  s->bytes += text.size();
  GstBuffer* row = gst_buffer_new_memdup(text.data(), text.size());
  GST_BUFFER_PTS(row) = pts;
  GST_BUFFER_DURATION(row) = kRowShown;
  gst_app_src_push_buffer(GST_APP_SRC(s->line), row);
  // In whole milliseconds, as the file keeps its times.
  const guint64 ms = (pts - s->firstPts) / GST_MSECOND;
  if (s->csv && s->csvBytes + csv.size() + 32 <= m_segmentBytes) {
    const int n = std::fprintf(s->csv, "%" G_GUINT64_FORMAT ".%03u,%s\n", ms / 1000, unsigned(ms % 1000), csv.c_str());
    if (n > 0) s->csvBytes += static_cast<guint64>(n);
  }
}

// The muxer finishes the file once both have ended.
void Recorder::EndStreams(Segment* segment) {
  gst_app_src_end_of_stream(GST_APP_SRC(segment->source));
  gst_app_src_end_of_stream(GST_APP_SRC(segment->line));
}

void Recorder::Forget(Segment* segment) {
  std::lock_guard<std::mutex> lk(m_lock);
  segment->watch = 0;
}

gboolean Recorder::OnFailed(gpointer self) {
  static_cast<Recorder*>(self)->Ended("write");
  return FALSE;
}

// Once a second: what is written reaches the disk (a power cut loses a second at most),
// the room left is looked at, and the panel hears how much is recorded.
gboolean Recorder::OnSecond(gpointer data) {
  auto* self = static_cast<Recorder*>(data);
  if (!self->m_on) {
    self->m_timer = 0;
    return FALSE;
  }
  self->m_lock.lock();
  for (Segment* s : self->m_segments)
    if (s->csv) std::fflush(s->csv);
  self->m_lock.unlock();
  if (self->m_diskFd >= 0) ::syncfs(self->m_diskFd);
  if (!self->RoomLeft()) {
    self->m_timer = 0;
    self->Ended("full");
    return FALSE;
  }
  self->m_lock.lock();
  const guint64 bytes = self->m_bytes, dropped = self->m_dropped;
  self->m_lock.unlock();
  self->m_say(words::RecordBytes(bytes, dropped));
  return TRUE;
}

}  // namespace video
