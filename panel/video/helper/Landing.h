// Where a seek in a recording lands: on the picture shown at that time, the last one at or
// before it. An accurate seek prerolls the first picture at or after the time instead when
// the pictures carry no duration (a live stream's never do), a whole frame later on a
// recording whose pictures came unevenly. So the seek goes to the key frame before, the
// pictures up to the time are passed over here, the last of them is shown, and the sink
// prerolls the one after it, held back until a step or play asks for it.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <mutex>

namespace video {

class Landing {
 public:
  // `show` takes a picture for the panel (and its reference); called on a streaming thread.
  explicit Landing(std::function<void(GstSample*)> show) : m_show(std::move(show)) {}
  ~Landing();
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  // The pictures on their way to `sink` are watched from now on.
  void Watch(GstElement* sink);
  // A seek to `target` (the file's time) is about to be sent, flushing, to its key frame.
  void Seek(GstClockTime target);
  // The sink's preroll: true when it is held back (the picture before it is shown).
  bool Preroll(GstSample* sample);
  // A step: true when the picture held back is shown instead (it is the next one).
  bool Step();
  // Rendering begins with the held picture: it is not held any more.
  void Playing();

 private:
  static GstPadProbeReturn OnPicture(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  GstPadProbeReturn Take(GstPad* pad, GstPadProbeInfo* info);

  std::function<void(GstSample*)> m_show;
  std::mutex m_lock;  // the streaming thread and the main loop
  bool m_seeking = false;
  GstClockTime m_target = 0;
  GstSample* m_last = nullptr;  // the last picture at or before the target so far
  bool m_holdPreroll = false;
  GstSample* m_held = nullptr;
};

}  // namespace video
