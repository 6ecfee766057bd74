/*
 * Queues a call of Serve and returns without waiting for it.
 */
#include "Mailbox.h"

#include <QMetaObject>

void Mailbox::Post() { QMetaObject::invokeMethod(this, "Serve", Qt::QueuedConnection); }
