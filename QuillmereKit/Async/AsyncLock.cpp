#include "QuillmereKit/Async/AsyncLock.h"

#include "QuillmereKit/Async/Resume.h"

#include <QPointer>

#include <algorithm>

namespace qm {

struct AsyncLock::WaiterState {
    bool granted = false;
    bool cancelled = false;
};

// Suspends into the lock's queue as a cancellable waiter.
struct AsyncLock::CancellableAcquire {
    AsyncLock* lock;
    const std::shared_ptr<WaiterState>* state;
    bool await_ready() { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) { lock->enqueue(coroutine, *state); }
    void await_resume() {}
};

AsyncLock::AsyncLock() : m_context(std::make_unique<QObject>()) {}

AsyncLock::~AsyncLock() = default;

AsyncLock::Acquire AsyncLock::acquire() { return Acquire(this); }

bool AsyncLock::tryAcquire()
{
    if (m_busy)
        return false;
    m_busy = true;
    return true;
}

void AsyncLock::enqueue(std::coroutine_handle<> coroutine, std::shared_ptr<WaiterState> state)
{
    m_waiters.push_back(Waiter{coroutine, std::move(state)});
}

void AsyncLock::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    Waiter next = m_waiters.front();
    m_waiters.pop_front();
    if (next.state)
        next.state->granted = true;
    // The lock passes to `next` now and stays busy.
    resumeLater(m_context.get(), next.coroutine);
}

void AsyncLock::cancelWaiter(const std::shared_ptr<WaiterState>& state)
{
    auto found = std::find_if(m_waiters.begin(), m_waiters.end(),
                              [&](const Waiter& waiter) { return waiter.state == state; });
    if (found == m_waiters.end())
        return; // already handed the lock
    std::coroutine_handle<> coroutine = found->coroutine;
    m_waiters.erase(found);
    state->cancelled = true;
    resumeLater(m_context.get(), coroutine);
}

QCoro::Task<Result<AsyncLock::Holder>> AsyncLock::acquire(CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        co_return CancellationError{};
    if (tryAcquire())
        co_return Holder(this);

    auto state = std::make_shared<WaiterState>();
    // Cancellation may be requested on any thread; the queue is touched only on this one.
    QPointer<QObject> context = m_context.get();
    auto registration = cancellation.onCancel([this, context, state] {
        if (context)
            QMetaObject::invokeMethod(
                context.data(), [this, state] { cancelWaiter(state); }, Qt::QueuedConnection);
    });
    // A named awaiter: g++ 12 mishandles non-trivial temporaries in a co_await expression.
    CancellableAcquire awaiter{this, &state};
    co_await awaiter;
    registration.reset();
    if (state->cancelled)
        co_return CancellationError{};
    co_return Holder(this);
}

} // namespace qm
