#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qm {

namespace detail {

// One blocking call shared by the work, the waiting coroutine and a cancellation: whichever finishes
// first resumes the coroutine, exactly once, through the event loop of the coroutine's thread.
template <class T>
struct BlockingCallState {
    std::mutex mutex;
    bool finished = false;
    std::optional<Result<T>> result;
    std::coroutine_handle<> waiter;
    QObject* receiver = nullptr; // lives on the waiting thread until the resumption it carries has run

    void finish(Result<T> value)
    {
        std::coroutine_handle<> resume;
        QObject* context = nullptr;
        {
            std::lock_guard lock(mutex);
            if (finished)
                return;
            finished = true;
            result.emplace(std::move(value));
            resume = std::exchange(waiter, nullptr);
            context = receiver;
        }
        if (resume) {
            QMetaObject::invokeMethod(context, [context, resume] {
                context->deleteLater();
                resume.resume();
            }, Qt::QueuedConnection);
        }
    }
};

template <class T>
class BlockingCallAwaiter {
public:
    BlockingCallAwaiter(std::shared_ptr<BlockingCallState<T>> state, QThreadPool* pool, std::function<Result<T>()> work)
        : m_state(std::move(state)), m_pool(pool), m_work(std::move(work))
    {
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> coroutine)
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished) // cancelled before the work was handed over
                return false;
            m_state->waiter = coroutine;
            m_state->receiver = new QObject();
        }
        m_pool->start([state = m_state, work = std::move(m_work)] { state->finish(work()); });
        return true;
    }
    Result<T> await_resume()
    {
        std::lock_guard lock(m_state->mutex);
        return std::move(*m_state->result);
    }

private:
    std::shared_ptr<BlockingCallState<T>> m_state;
    QThreadPool* m_pool;
    std::function<Result<T>()> m_work;
};

} // namespace detail

// Runs `work` on `pool` and waits for its result on the calling thread's event loop. The work keeps
// its own share of the call, so the caller, and whatever owned the data the work copied, may be gone
// when it ends. A cancellation of `abandonOn` ends the wait at once with CancellationError; the work
// still runs to its end and its result is dropped. Without `abandonOn` the wait always lasts until
// the work has returned, so nothing it touches is still in use afterwards; such work watches its own
// cancellation. `pool` must exist when the call starts.
template <class T>
QCoro::Task<Result<T>> runBlocking(QThreadPool& pool, std::function<Result<T>()> work,
                                   CancellationToken abandonOn = {})
{
    if (abandonOn.isCancelled())
        co_return CancellationError{};
    auto state = std::make_shared<detail::BlockingCallState<T>>();
    CancellationRegistration registration;
    if (abandonOn.canBeCancelled())
        registration = abandonOn.onCancel([state] { state->finish(CancellationError{}); });
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    detail::BlockingCallAwaiter<T> awaiter(state, &pool, std::move(work));
    auto result = co_await awaiter;
    registration.reset();
    co_return result;
}

} // namespace qm
