#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <optional>
#include <string>

namespace qm {

// The account endpoint's answer. Amounts stay decimal text.
struct Account {
    struct ZeroRetention {
        bool enabled = false;
        static Result<ZeroRetention> fromJson(const Json& value);
        bool operator==(const ZeroRetention&) const = default;
    };

    std::optional<Uuid> id; // a present "id" must be a canonical UUID (either case) or the answer is refused
    ZeroRetention zeroRetention;
    std::string email;
    std::string balanceUSD;
    std::string heldUSD;
    std::string availableUSD;

    static Result<Account> fromJson(const Json& value);
    bool operator==(const Account&) const = default;
};

} // namespace qm
