/*
 * Passes a wake-up from any thread to one coroutine: under the mutex, a notify either takes the
 * stored handle and queues its resumption, or leaves a flag that the next wait consumes.
 */
#include "QuillmereKit/Async/Wakeup.h"

#include "QuillmereKit/Async/Resume.h"

namespace qm {

Wakeup::Wakeup() : m_context(std::make_unique<QObject>()) {}

Wakeup::~Wakeup() = default;

void Wakeup::notify()
{
    std::lock_guard lock(m_mutex);
    // Taking the handle out keeps a second notify from resuming the coroutine twice; it sets
    // m_pending instead.
    if (m_waiter)
        resumeLater(m_context.get(), std::exchange(m_waiter, nullptr));
    else
        m_pending = true;
}

CancellationRegistration Wakeup::notifyOn(const CancellationToken& cancellation)
{
    return cancellation.onCancel([this] { notify(); });
}

bool Wakeup::Wait::await_ready()
{
    std::lock_guard lock(m_wakeup->m_mutex);
    return std::exchange(m_wakeup->m_pending, false);
}

bool Wakeup::Wait::await_suspend(std::coroutine_handle<> coroutine)
{
    std::lock_guard lock(m_wakeup->m_mutex);
    // A notify from another thread may have come between await_ready and here.
    if (std::exchange(m_wakeup->m_pending, false))
        return false;
    m_wakeup->m_waiter = coroutine;
    return true;
}

} // namespace qm
