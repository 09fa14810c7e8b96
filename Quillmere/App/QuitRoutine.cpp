/*
 * Carries a quit from the request to the process's exit as a chain of coroutines. request()
 * decides whether to ask first; ask() puts the questions and goes on into terminate(), which stops
 * the parts one after another and holds each awaited phase to the limit through bounded() and
 * withinLimit(). The state and the generation number tie them together: a resumed ask() compares
 * both with what it started with, so a request that overtook it wins. The hooks are looked up as
 * the steps are reached, and an empty one is passed over.
 */
#include "QuitRoutine.h"

#include "ApplicationModel.h"

#include "Quillmere/Design/Lifecycle.h"

#include "QuillmereKit/Async/Wakeup.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace qm::ui {

namespace {

QuitRoutine* s_currentRoutine = nullptr;

// Shared by the waiter and the work it waits for. Either may finish first, so neither can own it
// alone.
struct PhaseEnd {
    Wakeup wakeup;
    bool done = false;
};

// Awaits `work` and says so; holds what it tells, so it may outlive whoever stopped waiting.
QCoro::Task<void> finishPhase(QCoro::Task<void> work, std::shared_ptr<PhaseEnd> end)
{
    co_await std::move(work);
    // Set before the notification, so a waiter that it wakes finds the work done instead of going
    // back to sleep.
    end->done = true;
    end->wakeup.notify();
}

// True when `work` ended within `limit`; otherwise it goes on by itself and nobody waits for it.
QCoro::Task<bool> withinLimit(QCoro::Task<void> work, std::chrono::milliseconds limit)
{
    // A QCoro task starts running at the call, so work that never has to wait is finished by the
    // time finishPhase() returns, and the timer is not needed.
    auto end = std::make_shared<PhaseEnd>();
    (void)finishPhase(std::move(work), end);
    if (end->done)
        co_return true;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [end] { end->wakeup.notify(); });
    timer.start(limit);
    // A wakeup does not tell who sent it, so both causes are tested. A single-shot timer is
    // already inactive when it fires. With a limit of 10000 ms, work that ends after 3000 ms gives
    // true; at 10000 ms the timer ends the loop and the result is false.
    while (!end->done && timer.isActive())
        co_await end->wakeup.wait();
    co_return end->done;
}

} // namespace

QuitRoutine::QuitRoutine(QObject* parent) : QObject(parent)
{
    s_currentRoutine = this;
}

QuitRoutine::~QuitRoutine()
{
    // A routine made later has taken the pointer over, and the end of an older one must not clear
    // it.
    if (s_currentRoutine == this)
        s_currentRoutine = nullptr;
}

QuitRoutine* QuitRoutine::current()
{
    return s_currentRoutine;
}

void QuitRoutine::step(const QString& name)
{
    qCDebug(lifecycle).noquote() << "Quit:" << name;
    Q_EMIT stepStarted(name);
}

void QuitRoutine::request(Mode mode)
{
    if (m_state == State::Terminating) {
        qCInfo(lifecycle) << "Already quitting";
        return;
    }
    // A second interactive request leaves the open question alone. An unattended one falls through
    // and takes over.
    if (m_state == State::Asking && mode == Mode::Interactive)
        return;
    // The new number outdates an ask() that is still waiting: if it began as 1 and a signal makes
    // the number 2, its late answer counts for nothing.
    const unsigned generation = ++m_generation;
    if (mode == Mode::Unattended) {
        // No one is asked, and a question already open is not waited for.
        m_state = State::Terminating;
        (void)terminate(generation);
        return;
    }
    m_state = State::Asking;
    (void)ask(generation);
}

QCoro::Task<void> QuitRoutine::ask(unsigned generation)
{
    const auto stillAsking = [this, generation] { return m_generation == generation && m_state == State::Asking; };
    QPointer<ApplicationModel> model = m_hooks.model ? m_hooks.model() : nullptr;
    // A question needs the main window, which may be closed or behind the quick chat.
    std::optional<QMetaObject::Connection> prompts;
    if (model) {
        prompts = connect(&model->dialogs(), &DialogService::currentChanged, this, [this, model] {
            if (model && model->dialogs().current() && m_hooks.openMain)
                m_hooks.openMain();
        });
    }
    // The connection goes in either case, but the state returns to Idle only for the ask() still
    // in charge. One that was overtaken would otherwise undo the Terminating state of its
    // successor.
    const auto cancel = [&] {
        if (prompts)
            disconnect(*prompts);
        if (stillAsking()) {
            m_state = State::Idle;
            qCInfo(lifecycle) << "Quit cancelled";
            Q_EMIT cancelled();
        }
    };

    if (m_hooks.confirmQuickChat) {
        step(QStringLiteral("confirm quick chat"));
        const bool agreed = co_await m_hooks.confirmQuickChat();
        if (!stillAsking() || !agreed) {
            cancel();
            co_return;
        }
    }
    if (model) {
        step(QStringLiteral("discard prompt"));
        const bool agreed = co_await model->prepareToDiscard(true);
        // Tested after the wait because the model may be gone or another request may have begun
        // terminating meanwhile; going on would run the stopping steps twice.
        if (!stillAsking() || !model || !agreed) {
            cancel();
            co_return;
        }
    }
    if (prompts)
        disconnect(*prompts);
    // From here on nothing stops the sequence.
    m_state = State::Terminating;
    co_await terminate(generation);
}

QCoro::Task<void> QuitRoutine::bounded(QString name, QCoro::Task<void> work)
{
    // Copied before the wait, so the warning names the limit that was applied even if
    // setPhaseLimit() is called meanwhile.
    const auto limit = m_phaseLimit;
    const bool ended = co_await withinLimit(std::move(work), limit);
    if (!ended)
        qCWarning(lifecycle).noquote() << "Quit:" << name << "did not end within" << limit.count()
                                       << "ms; going on without it";
}

QCoro::Task<void> QuitRoutine::terminate(unsigned generation)
{
    Q_UNUSED(generation);
    QPointer<ApplicationModel> model = m_hooks.model ? m_hooks.model() : nullptr;
    // Each phase is started only while the routine (by its lifetime rule) and the model are still there.
    if (model) {
        step(QStringLiteral("stop main chat"));
        co_await bounded(QStringLiteral("stopping the main chat"), model->chat().stopAndWait());
    }
    if (m_hooks.stopQuickChat) {
        step(QStringLiteral("stop quick chat"));
        co_await bounded(QStringLiteral("stopping the quick chat"), m_hooks.stopQuickChat());
    }
    if (model) {
        step(QStringLiteral("stop local work"));
        co_await bounded(QStringLiteral("stopping local work"), model->stopLocalWork());
    }
    if (model) {
        step(QStringLiteral("detach scheduler"));
        co_await bounded(QStringLiteral("letting the scheduler go"), model->scheduling().setAccount(std::nullopt));
    }
    // These hooks are plain calls with no time limit. The test comes before step(), so an empty
    // hook sends no stepStarted.
    const auto run = [this](const QString& name, const std::function<void()>& hook) {
        if (!hook)
            return;
        step(name);
        hook();
    };
    run(QStringLiteral("stop hot key"), m_hooks.stopHotKey);
    run(QStringLiteral("remove tray"), m_hooks.removeTray);
    run(QStringLiteral("remove observers"), m_hooks.removeObservers);
    step(QStringLiteral("log"));
    qCInfo(lifecycle) << "Scheduler stopped; terminating";
    run(QStringLiteral("remove key monitor"), m_hooks.removeKeyMonitor);
    step(QStringLiteral("exit"));
    if (m_hooks.exit)
        m_hooks.exit(0);
    else
        QCoreApplication::exit(0);
}

} // namespace qm::ui
