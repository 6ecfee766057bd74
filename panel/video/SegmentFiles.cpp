#include "SegmentFiles.h"

#include "RecordingRepair.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <csignal>
#include <sys/socket.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace video {

// Jobs run one after another, in the order posted, on a thread of their own while there
// are any: nothing waits for them to end (a pool would be waited for when the view
// closes). A panel ended amid one leaves what the next start settles.
struct SegmentFiles::Queue : std::enable_shared_from_this<Queue> {
  std::mutex lock;
  std::deque<std::function<void()>> jobs;
  bool running = false;

  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lk(lock);
    jobs.push_back(std::move(job));
    if (running) return;
    running = true;
    std::shared_ptr<Queue> self = shared_from_this();
    std::thread([self] { self->Drain(); }).detach();
  }
  void Drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> lk(lock);
        if (jobs.empty()) {
          running = false;
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

// One helper's files: touched by the queue's jobs alone.
struct SegmentFiles::Batch {
  QString folder;  // absolute
  int socket = -1;
  unsigned next = 1;
  std::map<unsigned, QString> spares;  // sent, not yet begun: number, hidden base name
};

namespace {

// A name of the recorder's form for `at`, free in `dir`, taken from `hidden` (the video
// and its rows together); empty when none could be.
QString NameFrom(int dir, const QString& hidden, const QDateTime& at) {
  const QString stamp = at.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QByteArray video = (hidden + QStringLiteral(".mkv")).toUtf8(), rows = (hidden + QStringLiteral(".csv")).toUtf8();
  for (int n = 1; n < 100; ++n) {
    const QString base = n == 1 ? stamp : stamp + QLatin1Char('-') + QString::number(n);
    const QByteArray to = (base + QStringLiteral(".mkv")).toUtf8();
    if (::renameat2(dir, video.constData(), dir, to.constData(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    const QByteArray rowsTo = (base + QStringLiteral(".csv")).toUtf8();
    if (::renameat2(dir, rows.constData(), dir, rowsTo.constData(), RENAME_NOREPLACE) != 0) ::unlinkat(dir, rows.constData(), 0);
    return base + QStringLiteral(".mkv");
  }
  return {};
}

void NoteInLedger(const QString& ledger, const QString& folder, const QString& name) {
  if (folder.contains(QLatin1Char('\n'))) return;
  std::lock_guard<std::mutex> lk(LedgerLock());
  QFile out(ledger);
  if (out.open(QIODevice::WriteOnly | QIODevice::Append)) out.write((folder + QLatin1Char('\t') + name + QLatin1Char('\n')).toUtf8());
}

// A file handed to a helper that is gone: one never written is removed; one written into
// and never said (the helper was killed just after it began it) is kept, named by its
// last write.
void Settle(int dir, const QString& hidden, const QString& ledger, const QString& folder) {
  const QByteArray video = (hidden + QStringLiteral(".mkv")).toUtf8(), rows = (hidden + QStringLiteral(".csv")).toUtf8();
  struct stat st {};
  if (::fstatat(dir, video.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size == 0) {
    ::unlinkat(dir, video.constData(), 0);
    ::unlinkat(dir, rows.constData(), 0);
    return;
  }
  const QString name = NameFrom(dir, hidden, QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC));
  if (!name.isEmpty()) NoteInLedger(ledger, folder, name);
}

// What a panel killed before its helper's files were settled left in the folder.
void SettleLeftBehind(int dir, const QString& ledger, const QString& folder) {
  const QDir listing(folder, QLatin1String(SegmentFiles::kSparePrefix) + QStringLiteral("*.mkv"), QDir::Name, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& file : listing.entryList()) {
    const QString hidden = file.chopped(4);
    const qint64 pid = hidden.mid(int(std::strlen(SegmentFiles::kSparePrefix))).section(QLatin1Char('-'), 0, 0).toLongLong();
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // a panel still at it
    Settle(dir, hidden, ledger, folder);
  }
}

}  // namespace

SegmentFiles::SegmentFiles(QString ledger, QObject* parent) : QObject(parent), m_queue(std::make_shared<Queue>()), m_ledger(std::move(ledger)) {}

SegmentFiles::~SegmentFiles() { End(); }

int SegmentFiles::Begin(const QString& folder) {
  End();
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return -1;
  m_batch = std::make_shared<Batch>();
  m_batch->folder = QDir(folder).absolutePath();
  m_batch->socket = pair[0];
  return pair[1];
}

void SegmentFiles::Offer(int count) {
  if (!m_batch || count <= 0) return;
  QPointer<SegmentFiles> self(this);
  std::shared_ptr<Batch> b = m_batch;
  const QString ledger = m_ledger;
  const bool first = !std::exchange(m_swept, true);
  m_queue->Post([self, b, count, ledger, first] {
    if (b->socket < 0) return;
    const QByteArray path = b->folder.toUtf8();
    // Made here, where a slow or absent disk holds up no one: the operator's alone.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
      if (::mkdir(path.left(slash < 0 ? path.size() : slash).constData(), 0750) != 0 && errno != EEXIST) break;
      if (slash < 0) break;
    }
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool failed = dir < 0;
    if (!failed && first) SettleLeftBehind(dir, ledger, b->folder);
    while (!failed && b->spares.size() < static_cast<std::size_t>(count)) {
      const unsigned number = b->next++;
      const QString hidden = QLatin1String(kSparePrefix) + QString::number(::getpid()) + QLatin1Char('-') + QString::number(number);
      const QByteArray video = (hidden + QStringLiteral(".mkv")).toUtf8(), rows = (hidden + QStringLiteral(".csv")).toUtf8();
      constexpr int kMake = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
      const int v = ::openat(dir, video.constData(), kMake, 0640);
      const int r = v < 0 ? -1 : ::openat(dir, rows.constData(), kMake, 0640);
      if (v < 0 || r < 0) {
        if (v >= 0) {
          ::close(v);
          ::unlinkat(dir, video.constData(), 0);
        }
        failed = true;
        break;
      }
      const QByteArray text = QByteArray::number(number);
      iovec part{const_cast<char*>(text.constData()), static_cast<size_t>(text.size())};
      alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
      msghdr m{};
      m.msg_iov = &part;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(2 * sizeof(int));
      const int fds[2] = {v, r};
      std::memcpy(CMSG_DATA(c), fds, sizeof fds);
      const bool sent = ::sendmsg(b->socket, &m, MSG_DONTWAIT | MSG_NOSIGNAL) == text.size();
      ::close(v);
      ::close(r);
      if (sent) {
        b->spares[number] = hidden;
      } else {  // the helper is gone or not reading: it is not given more
        ::unlinkat(dir, video.constData(), 0);
        ::unlinkat(dir, rows.constData(), 0);
        break;
      }
    }
    if (dir >= 0) ::close(dir);
    if (failed)
      QMetaObject::invokeMethod(self.data(), [self] {
        if (self) emit self->folderFailed();
      });
  });
}

void SegmentFiles::Began(unsigned number, const QDateTime& startUtc) {
  if (!m_batch) return;
  QPointer<SegmentFiles> self(this);
  std::shared_ptr<Batch> b = m_batch;
  const QString ledger = m_ledger;
  m_queue->Post([self, b, number, startUtc, ledger] {
    const auto spare = b->spares.find(number);
    if (spare == b->spares.end()) return;  // not one it was given, or said twice
    const QString hidden = spare->second;
    b->spares.erase(spare);
    const int dir = ::open(b->folder.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QString name = dir < 0 ? QString() : NameFrom(dir, hidden, startUtc);
    if (dir >= 0) ::close(dir);
    if (name.isEmpty()) return;
    NoteInLedger(ledger, b->folder, name);
    QMetaObject::invokeMethod(self.data(), [self, number, name] {
      if (self) emit self->named(number, name);
    });
  });
}

void SegmentFiles::End() {
  std::shared_ptr<Batch> b = std::move(m_batch);
  if (!b) return;
  const QString ledger = m_ledger;
  m_queue->Post([b, ledger] {
    if (b->socket >= 0) ::close(b->socket);
    b->socket = -1;
    const int dir = ::open(b->folder.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    for (const auto& spare : b->spares) Settle(dir, spare.second, ledger, b->folder);
    b->spares.clear();
    ::close(dir);
  });
}

}  // namespace video
