// What the stream's bus says, and the faults that will not mend by waiting.
#include "Helper.h"

#include "Hex.h"
#include "Landing.h"
#include "Recorder.h"
#include "ReviewRows.h"
#include "Sandbox.h"
#include "VideoAddress.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <memory>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace helper {

// GStreamer says "could not open" for a refused connection and for a host that does not
// answer alike; only the first is certain not to mend by itself. Asked once, briefly.
bool ConnectionRefused(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  bool refused = true;
  for (addrinfo* a = found; a && refused; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      refused = false;
      break;
    }
    int error = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        error = ::poll(&p, 1, 1000) == 1 ? 0 : ETIMEDOUT;
        socklen_t len = sizeof error;
        if (error == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = EIO;
      }
    }
    ::close(fd);
    refused = error == ECONNREFUSED;
  }
  freeaddrinfo(found);
  return refused;
}

const video::VideoAddress* g_address = nullptr;

bool g_tcpOnly = false;

std::atomic<bool> g_certificateRefused{false};  // rtsps: the camera's certificate did not pass (said on a streaming thread)

// Called only for a certificate that failed the checks: it is refused, and remembered so
// that the error that follows is said as what it is.
gboolean OnBadCertificate(GstElement*, GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
  g_certificateRefused = true;
  return FALSE;
}

// The faults among GStreamer's errors; None for one that may mend by waiting.
video::Fault FaultOf(const GError* error) {
  // Over TCP only, a camera that serves UDP alone offers "no supported stream".
  if (error && error->domain == GST_STREAM_ERROR && g_tcpOnly) return video::Fault::Transport;
  if (!error || error->domain != GST_RESOURCE_ERROR) return video::Fault::None;
  switch (error->code) {
    case GST_RESOURCE_ERROR_NOT_AUTHORIZED: return video::Fault::Unauthorized;
    case GST_RESOURCE_ERROR_NOT_FOUND: return video::Fault::NotFound;
    case GST_RESOURCE_ERROR_OPEN_READ:
    case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
      if (g_certificateRefused) return video::Fault::Certificate;
      if (g_address && (g_address->kind == video::VideoAddress::Kind::Rtsp || g_address->kind == video::VideoAddress::Kind::Http) &&
          ConnectionRefused(g_address->host, g_address->port))
        return video::Fault::Refused;
      return video::Fault::None;
    default: return video::Fault::None;
  }
}

gboolean OnBus(GstBus*, GstMessage* message, gpointer data) {
  auto* pipeline = static_cast<GstElement*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      const video::Fault fault = FaultOf(error);
      if (fault != video::Fault::None) SayFault(fault);
      else Say(video::words::Error(error ? error->message : "unknown"));
      if (error) g_error_free(error);
      g_main_loop_quit(g_loop);
      break;
    }
    case GST_MESSAGE_EOS:
      if (g_review) {  // the last picture stays, paused, until the panel seeks
        g_reviewEnded = true;
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        Say(std::string(video::words::kReviewEnd));
        break;
      }
      Say(video::words::State("ended"));
      g_main_loop_quit(g_loop);
      break;
    case GST_MESSAGE_ASYNC_DONE:
      if (g_review) {  // prerolled: a file cut off by a kill may know its length only now
        gint64 length = -1;
        if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &length) && length > 0) Say(video::words::ReviewLength(static_cast<std::uint64_t>(length)));
        g_prerolled = true;
        // Prerolled on the end of the stream, with no picture: a file of a header only.
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        if (sink && gst_app_sink_is_eos(GST_APP_SINK(sink)) && std::all_of(std::begin(g_written), std::end(g_written), [](std::uint64_t n) { return n == 0; }))
          Say(std::string(video::words::kReviewNoPicture));
        if (sink) gst_object_unref(sink);
        if (g_seekWaiting >= 0) SeekTo(static_cast<std::uint64_t>(std::exchange(g_seekWaiting, -1)));
      }
      break;
    case GST_MESSAGE_STATE_CHANGED:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline)) {
        GstState old, now, pending;
        gst_message_parse_state_changed(message, &old, &now, &pending);
        if (now == GST_STATE_PLAYING) Say(video::words::State("playing"));
        if (g_review && now == GST_STATE_PAUSED && old == GST_STATE_PLAYING) Say(video::words::State("paused"));
      }
      break;
    default:
      break;
  }
  return TRUE;
}

}  // namespace helper
