#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace qm {

// The application-wide gate on chat loops that talk to the inference service at once: interactive
// turns and scheduled runs alike. Two loops run; up to 100 more wait, first in first out; anyone
// beyond that, and any caller whose cancellation fires, is refused. Lives on the main thread: every
// call is made there.
class ChatLoopSlots {
public:
    static constexpr std::size_t maxRunning = 2;
    static constexpr std::size_t maxWaiting = 100;

    // The process-wide gate; made on first use on the main thread and kept for the process's life.
    static ChatLoopSlots& shared();

    ChatLoopSlots();
    ~ChatLoopSlots(); // refuses every waiter still queued
    ChatLoopSlots(const ChatLoopSlots&) = delete;
    ChatLoopSlots& operator=(const ChatLoopSlots&) = delete;

    // True: `id` holds a slot and the loop may run; it must call release(id) once on every path.
    // False: refused (cancelled before or while waiting, or 100 already waiting); nothing is held.
    // A waiter handed a slot before its cancellation was seen gets true and must release.
    QCoro::Task<bool> acquire(Uuid id, CancellationToken cancellation = {});

    // Frees the id's slot and hands it straight to the oldest waiter, which resumes later from the
    // event loop (a newcomer in between queues behind it). Does nothing for an id holding no slot.
    void release(const Uuid& id);

    std::size_t runningCount() const { return m_active.size(); }
    std::size_t waitingCount() const { return m_waiters.size(); }
    bool isRunning(const Uuid& id) const { return m_active.contains(id); }

private:
    struct Waiter {
        Uuid id;
        std::coroutine_handle<> coroutine;
        std::shared_ptr<bool> granted;
    };
    class WaitForSlot;

    struct Mailbox;

    void refuseWaiter(const std::shared_ptr<bool>& granted);

    std::set<Uuid> m_active;
    std::deque<Waiter> m_waiters;
    // Target of posted cancellations: when the gate is gone they are dropped with it.
    std::unique_ptr<QObject> m_context;
    // How cancellation handlers on other threads reach m_context, or learn that it is gone.
    std::shared_ptr<Mailbox> m_mailbox;
};

} // namespace qm
