#pragma once

#include "QuillmereKit/Async/OperationScope.h"
#include "QuillmereKit/Service/TokenStore.h"

#include <memory>
#include <string>
#include <string_view>

namespace qm {

// The bearer token of one server origin, kept in the Secret Service as the item
// (service = the application identifier, account = "desktop-session|<origin key>"). Operations run
// one at a time on the store's own worker thread, so a read-compare-remove never interleaves with
// a write; results come back on the thread that created the store, through its event loop. The
// last value read or written is cached until a write, a removal or a failure.
//
// Only for the production origin, a token found in the origin-less legacy item ("desktop-session")
// is moved to the per-origin item on the first read; other origins never touch that item.
class KeychainTokenStore final : public TokenStore {
public:
    static constexpr std::string_view applicationService = "com.quillmere.Quillmere";
    static constexpr std::string_view legacyAccountName = "desktop-session";

    explicit KeychainTokenStore(ServerOrigin origin, std::string service = std::string(applicationService),
                                std::string legacyAccount = std::string(legacyAccountName));
    // Never waits: a keychain call already running finishes on the worker and its caller gets its
    // answer; calls still queued end with CancellationError.
    ~KeychainTokenStore() override;

    ServerOrigin origin() const override { return m_origin; }
    QCoro::Task<Result<std::optional<std::string>>> read() override;
    QCoro::Task<Result<void>> write(std::string token) override;
    QCoro::Task<Result<void>> deleteToken() override;
    QCoro::Task<Result<bool>> deleteIfMatching(std::string token) override;

    // The per-origin account name: the legacy account, "|", the origin's key.
    std::string account() const;

    struct Core;
    // The worker thread and the receiver of its answers, held by every running operation.
    struct Runner;

private:
    OperationScope m_scope; // the runner holds its token; its destruction cancels the calls still queued
    const ServerOrigin m_origin;
    std::shared_ptr<Core> m_core;
    std::shared_ptr<Runner> m_runner;
};

} // namespace qm
