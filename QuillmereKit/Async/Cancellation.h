#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace qm {

// A handle that unregisters a cancellation callback when destroyed.
using CancellationRegistration = std::unique_ptr<std::stop_callback<std::function<void()>>>;

// The receiving side of a cancellation: passed down every asynchronous or blocking operation.
// A default-made token can never be cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::stop_token token) : m_token(std::move(token)) {}

    bool isCancelled() const { return m_token.stop_requested(); }
    bool canBeCancelled() const { return m_token.stop_possible(); }

    // Runs `action` once when cancellation is requested, on the thread that requests it, or at once
    // (on this thread) when it already was. Keep the registration alive for as long as the action
    // may run; destroying it waits for a running action and then unregisters it.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> action) const
    {
        return std::make_unique<std::stop_callback<std::function<void()>>>(m_token, std::move(action));
    }

    const std::stop_token& stopToken() const { return m_token; }

private:
    std::stop_token m_token;
};

// The owning side: whoever may cancel an operation holds its source.
class CancellationSource {
public:
    CancellationToken token() const { return CancellationToken(m_source.get_token()); }
    // Returns true the first time only.
    bool cancel() { return m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
};

} // namespace qm
