#pragma once

#include "QuillmereKit/Async/Cancellation.h"

#include <memory>
#include <utility>

namespace qm {

// A cancellation that fires when either of two others does: the caller's token and the owning
// object's scope. Keep it alive for as long as the operation uses its token (a local of the
// operation's coroutine); its callbacks hold the shared stop state, never this object.
class LinkedCancellation {
public:
    LinkedCancellation(const CancellationToken& first, const CancellationToken& second)
    {
        const auto cancel = [source = m_source]() mutable { source.request_stop(); };
        m_first = first.onCancel(cancel);
        m_second = second.onCancel(cancel);
    }
    LinkedCancellation(LinkedCancellation&&) = default;
    LinkedCancellation& operator=(LinkedCancellation&&) = default;

    CancellationToken token() const { return CancellationToken(m_source.get_token()); }
    bool isCancelled() const { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
    CancellationRegistration m_first;
    CancellationRegistration m_second;
};

// The lifetime rule of every object whose operations suspend (a coroutine that awaits the network,
// a worker thread or a lock):
//  - whatever an operation touches after a suspension lives in shared state that the operation's
//    coroutine holds by value (a std::shared_ptr parameter, never `this`), so it outlives the
//    operation by construction, however early its object goes away;
//  - the object owns one OperationScope, and every operation links its caller's cancellation with
//    the scope's; destroying the object cancels them all, so each ends soon with CancellationError
//    and the last one to end frees the shared state.
// An object is therefore safe to destroy at any point, including while its operations are suspended;
// their callers still receive an answer.
class OperationScope {
public:
    OperationScope() = default;
    ~OperationScope() { m_source.request_stop(); }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    // Cancelled when the scope closes (its owner is destroyed); held by the shared state.
    CancellationToken token() const { return CancellationToken(m_source.get_token()); }
    // Cancels every operation begun under this scope, now.
    void close() { m_source.request_stop(); }
    bool isClosed() const { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
};

} // namespace qm
