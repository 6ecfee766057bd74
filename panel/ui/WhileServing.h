// Work that may take long (a scan of every process's descriptors on a busy machine)
// on a thread of its own while this thread's event loop turns, leaving the operator's
// input for later: the window paints and a signal is served meanwhile.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

template <typename Work>
auto WhileServing(Work work) -> decltype(work()) {
  using Result = decltype(work());
  auto state = std::make_shared<std::pair<std::atomic<bool>, Result>>();
  state->first = false;
  std::thread t([state, work = std::move(work)]() mutable {
    state->second = work();
    state->first = true;
  });
  if (!state->first) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (state->first) loop.quit();
    });
    check.start(2);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  t.join();
  return std::move(state->second);
}
