/*
 * Picks the picture that a seek ends on. Seek arms the state; Take, a probe on the sink's pad,
 * then drops the pictures up to the target, keeping the latest, and gives that one to m_show when
 * a later picture or the end of the stream arrives. Preroll holds the later picture until Step
 * shows it or Playing lets it go. m_lock guards what the threads share, and m_show is called
 * outside it.
 */
#include "Landing.h"

#include <utility>

namespace video {

namespace {

void Unref(GstSample*& sample) {
  if (sample) gst_sample_unref(std::exchange(sample, nullptr));
}

}  // namespace

Landing::~Landing() {
  Unref(m_last);
  Unref(m_held);
}

void Landing::Watch(GstElement* sink) {
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (!pad) return;
  // The probe keeps a bare pointer to this object, which must therefore outlive the flow of
  // pictures through the pad.
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), OnPicture, this, nullptr);
  gst_object_unref(pad);
}

void Landing::Seek(GstClockTime target) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_seeking = true;
  m_target = target;
  m_holdPreroll = false;
  Unref(m_last);
  Unref(m_held);
}

bool Landing::Preroll(GstSample* sample) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (!std::exchange(m_holdPreroll, false)) return false;
  Unref(m_held);
  // On true the caller's reference passes to m_held; on false the sample is left to the caller.
  m_held = sample;
  return true;
}

bool Landing::Step() {
  GstSample* next;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    next = std::exchange(m_held, nullptr);
  }
  if (!next) return false;
  m_show(next);
  return true;
}

void Landing::Playing() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_holdPreroll = false;
  Unref(m_held);
}

GstPadProbeReturn Landing::OnPicture(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
  return static_cast<Landing*>(self)->Take(pad, info);
}

GstPadProbeReturn Landing::Take(GstPad* pad, GstPadProbeInfo* info) {
  GstSample* show = nullptr;
  GstPadProbeReturn result = GST_PAD_PROBE_OK;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_seeking) return GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
      // The file ends before a picture after the time: the last one is it.
      if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
      m_seeking = false;
      show = std::exchange(m_last, nullptr);
    } else {
      GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      GstEvent* segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
      const GstSegment* segment = nullptr;
      if (segmentEvent) gst_event_parse_segment(segmentEvent, &segment);
      const GstClockTime at = segment && buffer && GST_BUFFER_PTS_IS_VALID(buffer)
                                  ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                  : GST_CLOCK_TIME_NONE;
      // With a target of 1.00 s and pictures at 0.90, 0.98 and 1.04, the first two are dropped,
      // 0.98 is shown and 1.04 goes on to the sink.
      if (GST_CLOCK_TIME_IS_VALID(at) && at <= m_target) {
        // Passed over; kept as the one shown should the next be past the time.
        GstCaps* caps = gst_pad_get_current_caps(pad);
        Unref(m_last);
        m_last = gst_sample_new(buffer, caps, segment, nullptr);
        if (caps) gst_caps_unref(caps);
        result = GST_PAD_PROBE_DROP;
      } else {
        m_seeking = false;
        show = std::exchange(m_last, nullptr);
        // Set before the probe lets the picture through, so Preroll finds it in time.
        m_holdPreroll = show != nullptr;  // the sink prerolls this one: it waits for a step
      }
      if (segmentEvent) gst_event_unref(segmentEvent);
    }
  }
  if (show) m_show(show);
  return result;
}

}  // namespace video
