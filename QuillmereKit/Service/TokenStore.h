#pragma once

#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>

#include <optional>
#include <string>

namespace qm {

// Where the bearer token of one server origin is kept. The service client reads, writes and removes
// it under its authorization lock; sign-out removes it directly. Failures are ClientError values
// (keychain status, or invalidResponse for unreadable token data).
class TokenStore {
public:
    virtual ~TokenStore() = default;

    // The origin whose token this store keeps; fixed for the store's life, answered without waiting.
    virtual ServerOrigin origin() const = 0;
    // The stored token, or nullopt when none is stored.
    virtual QCoro::Task<Result<std::optional<std::string>>> read() = 0;
    // Stores the token, replacing any earlier one.
    virtual QCoro::Task<Result<void>> write(std::string token) = 0;
    // Removes the token; removing one that is not there is no failure.
    virtual QCoro::Task<Result<void>> deleteToken() = 0;
    // Removes the token only when it equals `token`; answers whether it did.
    virtual QCoro::Task<Result<bool>> deleteIfMatching(std::string token) = 0;
};

} // namespace qm
