// A measuring thread with one task slot: a task handed over replaces one not yet begun
// (the latest picture wins), and each result goes back to the owner's thread, where it
// is dropped if the owner has gone. Aiming and following measure on one each, so that a
// measure never holds up the window thread.
#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace aim {

template <typename Task, typename Found>
class LatestWorker {
 public:
  // `measure` runs on the thread (what it keeps between tasks is its own); `done` on
  // `owner`'s thread, with how long the measure took. `yields`: the thread runs below
  // the window thread and the port's, so that on a full machine a measure waits rather
  // than the window.
  LatestWorker(QObject* owner, std::function<Found(Task&)> measure, std::function<void(Found&&, qint64 us)> done, bool yields)
      : m_owner(owner), m_measure(std::move(measure)), m_done(std::move(done)) {
    m_thread = std::thread([this, yields] { Run(yields); });
  }
  ~LatestWorker() {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_ends = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }
  LatestWorker(const LatestWorker&) = delete;
  LatestWorker& operator=(const LatestWorker&) = delete;

  void Submit(Task task) {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_task = std::move(task);
    }
    m_wake.notify_one();
  }

 private:
  void Run(bool yields) {
    // Linux: nice is a thread's. At the panel's own priority it still works.
    if (yields && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) != 0) {}
    for (;;) {
      std::optional<Task> task;
      {
        std::unique_lock<std::mutex> lk(m_mutex);
        m_wake.wait(lk, [this] { return m_ends || m_task; });
        if (m_ends) return;
        task = std::move(m_task);
        m_task.reset();
      }
      QElapsedTimer took;
      took.start();
      Found found = m_measure(*task);
      {
        // Handed over under the lock: what the owner's thread reads was written before it.
        std::lock_guard<std::mutex> lk(m_mutex);
        m_found = std::move(found);
        m_foundUs = took.nsecsElapsed() / 1000;
      }
      QMetaObject::invokeMethod(m_owner, [this] { Take(); }, Qt::QueuedConnection);
    }
  }
  // On the owner's thread; the owner joins the thread before it goes, and a call it
  // posted is dropped with it.
  void Take() {
    std::optional<Found> found;
    qint64 us = 0;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      found = std::move(m_found);
      m_found.reset();
      us = m_foundUs;
    }
    if (found) m_done(std::move(*found), us);
  }

  QObject* m_owner;
  std::function<Found(Task&)> m_measure;
  std::function<void(Found&&, qint64)> m_done;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::optional<Task> m_task;    // under m_mutex
  std::optional<Found> m_found;  // under m_mutex
  qint64 m_foundUs = 0;          // under m_mutex
  bool m_ends = false;           // under m_mutex
  std::thread m_thread;
};

}  // namespace aim
