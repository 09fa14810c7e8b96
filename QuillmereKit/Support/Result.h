/*
 * Carries either a value or the error that stopped it, so failures climb the call stack as
 * ordinary return values. A function returns a plain value or an error object and an implicit
 * constructor wraps it. The caller tests ok() or the bool conversion before reading either side,
 * because the accessors assert that this was done. The macros make that test and leave the calling
 * function early on failure.
 */
#pragma once

#include "QuillmereKit/Support/Error.h"

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

// A value or the Error that prevented it; the one way failures travel in this code base.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}
    // Lets a function return a specific error such as WorkspaceError directly. The constraint
    // removes this overload when E is T or Error, so those take the constructors above, and it
    // needs an Error that can be built from E.
    template <class E>
        requires(!std::is_same_v<std::decay_t<E>, T> && !std::is_same_v<std::decay_t<E>, Error>
                 && std::is_constructible_v<Error, E>)
    Result(E error) : m_state(std::in_place_index<1>, Error(std::move(error)))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_state); }
    const T& value() const& { assert(ok()); return std::get<0>(m_state); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    // Inside the body *this is an lvalue, so without std::move the call would pick the & overload,
    // whose T& cannot bind to T&&.
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(m_state); }

private:
    std::variant<T, Error> m_state;
};

// A variant cannot hold void, so success is the absence of an error: a default-constructed
// Result<void> is ok.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}
    template <class E>
        requires(!std::is_same_v<std::decay_t<E>, Error> && std::is_constructible_v<Error, E>)
    Result(E error) : m_error(Error(std::move(error)))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(!ok()); return *m_error; }

private:
    std::optional<Error> m_error;
};

} // namespace qm

// Propagates a failed Result to the caller; otherwise moves its value into `target`.
//   QM_TRY(auto name, reader.string("name"));
#define QM_TRY_CONCAT_INNER(a, b) a##b
#define QM_TRY_CONCAT(a, b) QM_TRY_CONCAT_INNER(a, b)
// Expands to several statements so that a variable declared in `target` stays in scope afterwards.
// It therefore needs braces under an if, and two uses on one line would clash in name.
#define QM_TRY(target, expression)                                          \
    auto QM_TRY_CONCAT(qm_try_result_, __LINE__) = (expression);            \
    if (!QM_TRY_CONCAT(qm_try_result_, __LINE__))                           \
        return QM_TRY_CONCAT(qm_try_result_, __LINE__).error();             \
    target = std::move(*QM_TRY_CONCAT(qm_try_result_, __LINE__))

// Propagates the failure of a Result<void> (or any Result whose value is not needed).
#define QM_CHECK(expression)                                                \
    do {                                                                    \
        auto qm_check_result = (expression);                                \
        if (!qm_check_result)                                               \
            return qm_check_result.error();                                 \
    } while (false)

// The same two for coroutines, which must leave with co_return.
#define QM_CO_TRY(target, expression)                                       \
    auto QM_TRY_CONCAT(qm_try_result_, __LINE__) = (expression);            \
    if (!QM_TRY_CONCAT(qm_try_result_, __LINE__))                           \
        co_return QM_TRY_CONCAT(qm_try_result_, __LINE__).error();          \
    target = std::move(*QM_TRY_CONCAT(qm_try_result_, __LINE__))
#define QM_CO_CHECK(expression)                                             \
    do {                                                                    \
        auto qm_check_result = (expression);                                \
        if (!qm_check_result)                                               \
            co_return qm_check_result.error();                              \
    } while (false)
