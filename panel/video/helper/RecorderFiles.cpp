// The files a recording goes into: the panel makes them and hands them over open on a
// socket, ahead of their use (Recorder.h).
#include "Recorder.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace video {

void Recorder::Listen() {
  if (m_sparesFd >= 0 && !m_sparesWatch) m_sparesWatch = g_unix_fd_add(m_sparesFd, G_IO_IN, OnSpare, this);
}

// On the main loop. A message is taken only as the panel makes it: a number, and two
// regular files open for writing. Anything else is closed unread.
gboolean Recorder::OnSpare(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<Recorder*>(data);
  for (;;) {
    char text[16];
    iovec part{text, sizeof text - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr m{};
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n <= 0) {  // the panel's end is closed: no more files come
      self->m_sparesWatch = 0;
      return G_SOURCE_REMOVE;
    }
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int got = -1;
        std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
        fds.push_back(got);
      }
    }
    const auto writableFile = [](int f) {
      struct stat st {};
      const int mode = ::fcntl(f, F_GETFL);
      return ::fstat(f, &st) == 0 && S_ISREG(st.st_mode) && mode >= 0 && (mode & O_ACCMODE) != O_RDONLY;
    };
    text[n] = '\0';
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    const bool whole = !(m.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) && n <= 9 && end == text + n && text[0] >= '0' && text[0] <= '9' &&
                       fds.size() == 2 && writableFile(fds[0]) && writableFile(fds[1]);
    std::lock_guard<std::mutex> lk(self->m_lock);
    if (!whole || self->m_spares.size() >= kMostSpares) {
      for (const int f : fds) ::close(f);
      continue;
    }
    if (self->m_diskFd < 0) self->m_diskFd = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
    self->m_spares.push_back({static_cast<unsigned>(number), fds[0], fds[1]});
  }
}

void Recorder::Attach(GstElement* pipeline) {
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "record");
  if (!sink) return;
  {
    std::lock_guard<std::mutex> lk(m_lock);  // made on a streaming thread, read on another
    if (!m_main) m_main = GST_ELEMENT(gst_object_ref(pipeline));
  }
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  gst_object_unref(sink);
}

}  // namespace video
