#pragma once

#include "QuillmereKit/Async/Cancellation.h"

#include <QObject>

#include <coroutine>
#include <memory>
#include <mutex>

namespace qm {

// A level-triggered wake-up for one coroutine waiting on the thread that made it. `notify()`
// (from any thread, any number of times) wakes the waiter, or makes its next wait return at once;
// a woken waiter re-checks whatever it waits for, so extra wakes are harmless. The waiter always
// resumes from the event loop, never inside the notifying call.
// Destroy every registration that may notify from another thread before the Wakeup itself
// (a CancellationRegistration's destructor waits for a running callback).
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void notify();

    // Notifies this wake-up when `cancellation` is cancelled, for as long as the result lives.
    [[nodiscard]] CancellationRegistration notifyOn(const CancellationToken& cancellation);

    class Wait {
    public:
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> coroutine);
        void await_resume() {}

    private:
        friend class Wakeup;
        explicit Wait(Wakeup* wakeup) : m_wakeup(wakeup) {}
        Wakeup* m_wakeup;
    };
    // `co_await wakeup.wait();`
    Wait wait() { return Wait(this); }

private:
    std::mutex m_mutex;
    bool m_pending = false;
    std::coroutine_handle<> m_waiter;
    std::unique_ptr<QObject> m_context;
};

} // namespace qm
