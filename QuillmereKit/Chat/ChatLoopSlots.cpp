#include "QuillmereKit/Chat/ChatLoopSlots.h"

#include "QuillmereKit/Async/Resume.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace qm {

namespace {

// Resumptions go through the application object, so a loop handed a slot always wakes, even if
// the gate that handed it over is gone by then.
QObject* resumeContext()
{
    Q_ASSERT(QCoreApplication::instance());
    return QCoreApplication::instance();
}

} // namespace

struct ChatLoopSlots::Mailbox {
    std::mutex mutex;
    QObject* context = nullptr;

    template <class F>
    void post(F&& call)
    {
        std::lock_guard lock(mutex);
        if (context)
            QMetaObject::invokeMethod(context, std::forward<F>(call), Qt::QueuedConnection);
    }
};

// Suspends the caller as a waiter; resumes with the slot handed over (true) or refused (false).
class ChatLoopSlots::WaitForSlot {
public:
    WaitForSlot(ChatLoopSlots* gate, Uuid id, CancellationToken cancellation)
        : m_gate(gate), m_id(id), m_cancellation(std::move(cancellation))
    {
    }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> coroutine)
    {
        // Still on the main thread since the checks of acquire(): a cancellation seen here
        // refuses at once and queues nothing.
        if (m_cancellation.isCancelled())
            return false;
        m_gate->m_waiters.push_back(Waiter{m_id, coroutine, m_granted});
        // The handler may run on any thread (or right here, if cancellation raced in): it only
        // posts the removal to the gate's thread.
        ChatLoopSlots* gate = m_gate;
        std::weak_ptr<bool> granted = m_granted;
        m_registration = m_cancellation.onCancel([mailbox = m_gate->m_mailbox, gate, granted] {
            mailbox->post([gate, granted] {
                if (auto state = granted.lock())
                    gate->refuseWaiter(state);
            });
        });
        return true;
    }

    bool await_resume()
    {
        m_registration.reset();
        return *m_granted;
    }

private:
    ChatLoopSlots* m_gate;
    Uuid m_id;
    CancellationToken m_cancellation;
    std::shared_ptr<bool> m_granted = std::make_shared<bool>(false);
    CancellationRegistration m_registration;
};

ChatLoopSlots& ChatLoopSlots::shared()
{
    // Never destroyed: its state lives as long as the process.
    static auto* gate = new ChatLoopSlots();
    return *gate;
}

ChatLoopSlots::ChatLoopSlots() : m_context(std::make_unique<QObject>()), m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->context = m_context.get();
}

ChatLoopSlots::~ChatLoopSlots()
{
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->context = nullptr;
    }
    m_context.reset(); // drops cancellations already posted: they may no longer touch this gate
    for (auto& waiter : m_waiters)
        resumeLater(resumeContext(), waiter.coroutine);
}

QCoro::Task<bool> ChatLoopSlots::acquire(Uuid id, CancellationToken cancellation)
{
    Q_ASSERT(QThread::currentThread() == m_context->thread());
    if (cancellation.isCancelled())
        co_return false;
    if (m_active.size() < maxRunning) {
        m_active.insert(id);
        co_return true;
    }
    if (m_waiters.size() >= maxWaiting)
        co_return false;
    co_return co_await WaitForSlot(this, id, std::move(cancellation));
}

void ChatLoopSlots::release(const Uuid& id)
{
    Q_ASSERT(QThread::currentThread() == m_context->thread());
    if (m_active.erase(id) == 0)
        return;
    if (m_waiters.empty())
        return;
    Waiter next = std::move(m_waiters.front());
    m_waiters.pop_front();
    // The slot moves before the waiter runs, so nobody can take it in between.
    m_active.insert(next.id);
    *next.granted = true;
    resumeLater(resumeContext(), next.coroutine);
}

void ChatLoopSlots::refuseWaiter(const std::shared_ptr<bool>& granted)
{
    auto found = std::find_if(m_waiters.begin(), m_waiters.end(),
                              [&](const Waiter& waiter) { return waiter.granted == granted; });
    if (found == m_waiters.end())
        return; // already handed a slot, or already refused
    const auto coroutine = found->coroutine;
    m_waiters.erase(found);
    resumeLater(resumeContext(), coroutine);
}

} // namespace qm
