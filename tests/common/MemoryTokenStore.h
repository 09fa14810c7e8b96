#pragma once

#include "QuillmereKit/Async/Resume.h"
#include "QuillmereKit/Service/TokenStore.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::test {

// QCoro 0.8 moves from an lvalue given to co_return when its type differs from the task's value
// type, so members are copied explicitly below.
// A token store in memory for tests of the token's users. Like the keychain store, every
// operation suspends once (it hops to the event loop) before it touches the token, so the
// client's lock and epoch checks see real suspension points.
class MemoryTokenStore final : public TokenStore {
public:
    explicit MemoryTokenStore(ServerOrigin origin, std::optional<std::string> token = std::nullopt)
        : token(std::move(token)), m_origin(std::move(origin)), m_context(std::make_unique<QObject>())
    {
    }

    ServerOrigin origin() const override { return m_origin; }

    void entered(std::string_view operation)
    {
        if (auto call = onCall)
            call(operation);
    }

    QCoro::Task<Result<std::optional<std::string>>> read() override
    {
        entered("read");
        co_await Hop{m_context.get()};
        ++reads;
        if (duringRead)
            duringRead();
        if (failure)
            co_return Error(*failure);
        co_return std::optional<std::string>(token);
    }
    QCoro::Task<Result<void>> write(std::string value) override
    {
        entered("write");
        co_await Hop{m_context.get()};
        ++writes;
        if (failure)
            co_return Error(*failure);
        token = std::move(value);
        co_return Result<void>{};
    }
    QCoro::Task<Result<void>> deleteToken() override
    {
        entered("deleteToken");
        co_await Hop{m_context.get()};
        ++deletes;
        if (failure)
            co_return Error(*failure);
        token.reset();
        co_return Result<void>{};
    }
    QCoro::Task<Result<bool>> deleteIfMatching(std::string value) override
    {
        entered("deleteIfMatching");
        co_await Hop{m_context.get()};
        ++matchingDeletes;
        if (failure)
            co_return Error(*failure);
        if (deleteFailure)
            co_return Error(*deleteFailure);
        if (token != value)
            co_return false;
        token.reset();
        co_return true;
    }

    // What the test sets and reads.
    std::optional<std::string> token;
    std::optional<Error> failure;        // every operation fails with this while set
    std::optional<Error> deleteFailure;  // deleteIfMatching() fails with this while set
    std::function<void()> duringRead;    // runs inside read(), after its suspension
    // Runs as an operation is called, before it suspends: the caller is suspended on it once this returns.
    std::function<void(std::string_view operation)> onCall;
    int reads = 0;
    int writes = 0;
    int deletes = 0;
    int matchingDeletes = 0;

private:
    struct Hop {
        QObject* context;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> coroutine) const { resumeLater(context, coroutine); }
        void await_resume() const {}
    };

    ServerOrigin m_origin;
    std::unique_ptr<QObject> m_context;
};

} // namespace qm::test
