#pragma once

#include <QObject>

#include <coroutine>

namespace qm {

// Resumes a suspended coroutine from the event loop of `context`'s thread, never inline.
// Waking a waiter from inside a signal (QNetworkReply::abort() emits `finished` synchronously),
// a lock release or an observer must not run the waiter's code inside that call. Safe from any
// thread. When `context` is destroyed before the event is delivered, the coroutine is never
// resumed: pass an object that outlives every waiter it resumes.
inline void resumeLater(QObject* context, std::coroutine_handle<> coroutine)
{
    QMetaObject::invokeMethod(context, [coroutine] { coroutine.resume(); }, Qt::QueuedConnection);
}

} // namespace qm
