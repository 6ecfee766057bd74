// A call from another thread to the thread an object lives on, that carries nothing:
// what it hands over waits under the sender's own lock, and the call is posted by name.
// A race detector sees that lock; it cannot see Qt's queue order what a posted call's
// captures hold.
#pragma once

#include <QObject>
#include <functional>

class Mailbox : public QObject {
  Q_OBJECT

 public:
  // `serve` runs on the thread this object lives on, once for every Post.
  explicit Mailbox(std::function<void()> serve, QObject* parent = nullptr) : QObject(parent), m_serve(std::move(serve)) {}
  // From any thread; a call still queued when the mailbox goes is dropped.
  void Post();
  Q_INVOKABLE void Serve() { m_serve(); }

 private:
  const std::function<void()> m_serve;
};
