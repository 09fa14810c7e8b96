#pragma once

#include "QuillmereKit/Support/Error.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qm {

// The lifetime rule of a QObject whose coroutine methods touch it after a wait (a view model that
// updates its own properties). The class says, in its public part,
//     using CoroutineLifetime = qm::EndsWithObject;
// and from then on each of its coroutines (every member function returning a QCoro::Task, and any
// coroutine whose first parameter is a reference to such an object) ends at the first wait that its
// object does not outlive: when the wait is over and the object is gone, nothing after the wait
// runs; the coroutine's locals are destroyed and whoever awaits it gets `OutcomeWhenGone<T>` (no
// value, false, nullopt or CancellationError). Every co_await of the coroutine is covered, ready or
// suspended, so no check can be forgotten and none is written by hand.
// What must happen however the coroutine ends (waking the next in a queue) goes in a local's
// destructor. A shared-owned object (std::enable_shared_from_this) is also gone once its last owner
// lets go, before its destructor runs.
struct EndsWithObject {};

// The marker is asked for first: a lambda's coroutine asks this of its own closure type while it is
// still incomplete, and only complete types can be tested for a base.
template <class Object>
concept CoroutinesEndWithObject = requires { typename std::remove_cv_t<Object>::CoroutineLifetime; }
    && std::same_as<typename std::remove_cv_t<Object>::CoroutineLifetime, EndsWithObject>
    && std::derived_from<std::remove_cv_t<Object>, QObject>;

// What the caller of a coroutine receives when it ended with its object. No default: a new result
// type says what "its object went away" means for it.
template <class T>
struct OutcomeWhenGone;

template <>
struct OutcomeWhenGone<void> {
    static void make() {}
};

template <>
struct OutcomeWhenGone<bool> {
    static bool make() { return false; }
};

template <class T>
struct OutcomeWhenGone<std::optional<T>> {
    static std::optional<T> make() { return std::nullopt; }
};

template <class T>
struct OutcomeWhenGone<Result<T>> {
    static Result<T> make() { return CancellationError{}; }
};

namespace detail {

// Whether the object a coroutine runs for still exists.
class ObjectWatch {
public:
    template <class Object>
    explicit ObjectWatch(Object& object) : m_object(&object)
    {
        if constexpr (requires { object.weak_from_this(); }) {
            m_owners = object.weak_from_this();
            m_shared = !m_owners.expired();
        }
    }

    bool alive() const { return m_object && (!m_shared || !m_owners.expired()); }

private:
    QPointer<const QObject> m_object;
    std::weak_ptr<const void> m_owners;
    bool m_shared = false; // owned through shared_ptr when the coroutine began
};

// The shared part of the promise of a coroutine that ends with its object. The coroutine (the body)
// is never handed out: the QCoro task its caller gets is a relay coroutine that waits for the body
// and then destroys it, so the body can be ended at any wait without breaking the task's contract.
class EndingCoroutine {
public:
    template <class Object>
    explicit EndingCoroutine(Object& object) : m_watch(object)
    {
    }
    EndingCoroutine(const EndingCoroutine&) = delete;
    EndingCoroutine& operator=(const EndingCoroutine&) = delete;
    ~EndingCoroutine()
    {
        if (m_resumer)
            m_resumer.destroy();
    }

    // Where the body goes on after a wait: the body itself while its object lives, otherwise the
    // relay, which ends it.
    std::coroutine_handle<> afterWait()
    {
        if (m_watch.alive())
            return m_body;
        m_gone = true;
        return m_relay;
    }

    // What is given to whatever the body waits for, in place of the body: resuming it goes
    // through afterWait(). Made at the first suspension, one per body.
    std::coroutine_handle<> resumer()
    {
        if (!m_resumer)
            m_resumer = Resumer::make(this).handle;
        return m_resumer;
    }

    void setBody(std::coroutine_handle<> body) { m_body = body; }
    void setRelay(std::coroutine_handle<> relay) { m_relay = relay; }
    std::coroutine_handle<> relay() const { return m_relay; }
    bool gone() const { return m_gone; }
    void unhandled_exception() { m_exception = std::current_exception(); }
    std::exception_ptr exception() const { return m_exception; }

private:
    // A coroutine that, each time it is resumed, passes control on to afterWait() and suspends.
    struct Resumer {
        struct promise_type {
            Resumer get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
            std::suspend_always initial_suspend() noexcept { return {}; }
            std::suspend_always final_suspend() noexcept { return {}; }
            void return_void() {}
            void unhandled_exception() { std::terminate(); }
        };
        struct PassOn {
            EndingCoroutine* owner;
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<>) const { return owner->afterWait(); }
            void await_resume() const noexcept {}
        };
        static Resumer make(EndingCoroutine* owner)
        {
            for (;;) {
                PassOn passOn{owner};
                co_await passOn;
            }
        }
        std::coroutine_handle<promise_type> handle;
    };

    ObjectWatch m_watch;
    std::coroutine_handle<> m_body;
    std::coroutine_handle<> m_relay;
    std::coroutine_handle<> m_resumer;
    bool m_gone = false;
    std::exception_ptr m_exception;
};

// The awaiter behind every co_await of the body: `inner` waits, and the body goes on through
// afterWait(), also when `inner` had nothing to wait for.
template <class Inner>
class EndingAwaiter {
public:
    // `make` gives the awaiter (a reference to one that lives until the co_await ends, or a value
    // made in place), so that awaiters that cannot move are kept as they are.
    template <class Make>
    EndingAwaiter(EndingCoroutine& coroutine, Make&& make) : m_coroutine(coroutine), m_inner(make())
    {
    }

    bool await_ready() const noexcept { return false; }

    std::coroutine_handle<> await_suspend(std::coroutine_handle<>)
    {
        if (m_inner.await_ready())
            return m_coroutine.afterWait();
        const auto resumer = m_coroutine.resumer();
        using Suspended = decltype(m_inner.await_suspend(resumer));
        if constexpr (std::is_void_v<Suspended>) {
            m_inner.await_suspend(resumer);
            return std::noop_coroutine();
        } else if constexpr (std::is_same_v<Suspended, bool>) {
            return m_inner.await_suspend(resumer) ? std::noop_coroutine() : m_coroutine.afterWait();
        } else {
            return m_inner.await_suspend(resumer);
        }
    }

    decltype(auto) await_resume() { return m_inner.await_resume(); }

private:
    EndingCoroutine& m_coroutine;
    Inner m_inner;
};

// The awaiter of `awaitable` that co_await would use in a QCoro task.
template <class Awaitable>
decltype(auto) awaiterOf(Awaitable&& awaitable)
{
    using Plain = std::remove_cvref_t<Awaitable>;
    if constexpr (requires { std::forward<Awaitable>(awaitable).operator co_await(); })
        return std::forward<Awaitable>(awaitable).operator co_await();
    else if constexpr (requires { operator co_await(std::forward<Awaitable>(awaitable)); })
        return operator co_await(std::forward<Awaitable>(awaitable));
    else if constexpr (requires { typename QCoro::detail::awaiter_type<Plain>::type; })
        return QCoro::detail::awaiter_type_t<Plain>{awaitable};
    else
        return std::forward<Awaitable>(awaitable); // an awaiter itself, alive until the co_await ends
}

template <class T>
class ValueSlot {
public:
    void return_value(T value) { m_value.emplace(std::move(value)); }
    T take() { return std::move(*m_value); }

private:
    std::optional<T> m_value;
};

template <>
class ValueSlot<void> {
public:
    void return_void() {}
    void take() {}
};

template <class T>
class EndingPromise;

// Waits, in the relay, for the body to end, takes its outcome and destroys it.
template <class T>
class BodyAwaiter {
public:
    explicit BodyAwaiter(std::coroutine_handle<EndingPromise<T>> body) : m_body(body) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> relay) noexcept { m_body.promise().setRelay(relay); }
    T await_resume()
    {
        const Destroyer destroyer(m_body);
        auto& promise = m_body.promise();
        if (promise.gone())
            return OutcomeWhenGone<T>::make();
        if (const auto exception = promise.exception())
            std::rethrow_exception(exception);
        return promise.take();
    }

private:
    // Frees the body once its outcome has been taken.
    struct Destroyer {
        explicit Destroyer(std::coroutine_handle<> body) : body(body) {}
        ~Destroyer() { body.destroy(); }
        std::coroutine_handle<> body;
    };
    std::coroutine_handle<EndingPromise<T>> m_body;
};

template <class T>
QCoro::Task<T> relayBody(std::coroutine_handle<EndingPromise<T>> body)
{
    co_return co_await BodyAwaiter<T>(body);
}

template <class T>
class EndingPromise final : public EndingCoroutine, public ValueSlot<T> {
public:
    template <class Object, class... Parameters>
    explicit EndingPromise(Object& object, Parameters&&...) : EndingCoroutine(object)
    {
    }

    QCoro::Task<T> get_return_object()
    {
        const auto body = std::coroutine_handle<EndingPromise>::from_promise(*this);
        setBody(body);
        // The relay starts at once and waits for the body, which then starts too.
        return relayBody<T>(body);
    }
    std::suspend_never initial_suspend() const noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<EndingPromise> body) noexcept
        {
            return body.promise().relay();
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() const noexcept { return {}; }

    template <class Awaitable>
    auto await_transform(Awaitable&& awaitable)
    {
        const auto make = [&awaitable]() -> decltype(auto) { return awaiterOf(std::forward<Awaitable>(awaitable)); };
        return EndingAwaiter<decltype(make())>(*this, make);
    }
};

} // namespace detail

} // namespace qm

// Coroutines of a marked object (the object is their first parameter: `this` for a member
// function) get the promise that ends them with it; their callers still see a QCoro::Task.
namespace std {
template <class T, class Object, class... Parameters>
    requires qm::CoroutinesEndWithObject<Object>
struct coroutine_traits<QCoro::Task<T>, Object&, Parameters...> {
    using promise_type = qm::detail::EndingPromise<T>;
};
} // namespace std
