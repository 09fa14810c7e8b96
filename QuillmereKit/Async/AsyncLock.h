#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>

namespace qm {

// A first-in-first-out asynchronous lock for one thread, held across suspension points.
// A release with waiters hands the lock straight to the oldest one (it never becomes free in
// between, so no late arrival can overtake); the waiter resumes later from the event loop,
// never inside `release()`. Not re-entrant.
class AsyncLock {
public:
    // Owns the lock while alive; releases it when destroyed or on `release()`.
    class Holder {
    public:
        Holder() = default;
        explicit Holder(AsyncLock* lock) : m_lock(lock) {}
        Holder(Holder&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Holder& operator=(Holder&& other) noexcept
        {
            if (this != &other) {
                release();
                m_lock = std::exchange(other.m_lock, nullptr);
            }
            return *this;
        }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() { release(); }

        bool holds() const { return m_lock != nullptr; }
        void release()
        {
            if (auto* lock = std::exchange(m_lock, nullptr))
                lock->release();
        }

    private:
        AsyncLock* m_lock = nullptr;
    };

    class Acquire;

    AsyncLock();
    ~AsyncLock();
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    // `co_await lock.acquire()` gives a Holder. Completes without suspending when the lock is free.
    // A waiter cannot be cancelled: it waits for its turn and its own later steps notice.
    Acquire acquire();

    // The same, except that cancelling `cancellation` while waiting leaves the queue and ends with
    // CancellationError, without the lock. Whichever comes first wins: a waiter already handed the
    // lock keeps it and succeeds.
    QCoro::Task<Result<Holder>> acquire(CancellationToken cancellation);

    bool isLocked() const { return m_busy; }
    std::size_t waiterCount() const { return m_waiters.size(); }

    class Acquire {
    public:
        bool await_ready() { return m_lock->tryAcquire(); }
        void await_suspend(std::coroutine_handle<> coroutine) { m_lock->enqueue(coroutine, nullptr); }
        Holder await_resume() { return Holder(m_lock); }

    private:
        friend class AsyncLock;
        explicit Acquire(AsyncLock* lock) : m_lock(lock) {}
        AsyncLock* m_lock;
    };

private:
    struct WaiterState;
    struct CancellableAcquire;
    struct Waiter {
        std::coroutine_handle<> coroutine;
        std::shared_ptr<WaiterState> state; // set for cancellable waiters only
    };

    bool tryAcquire();
    void enqueue(std::coroutine_handle<> coroutine, std::shared_ptr<WaiterState> state);
    void release();
    void cancelWaiter(const std::shared_ptr<WaiterState>& state);

    bool m_busy = false;
    std::deque<Waiter> m_waiters;
    // Resumptions are posted to this object, so none runs after the lock is gone.
    std::unique_ptr<QObject> m_context;
};

} // namespace qm
