#pragma once

#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/BillingUsage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The exact sum of one turn's charges in micro-dollars. Anything that cannot be confirmed or added sets
// `pending` (never cleared) and leaves the total as it was.
struct RoundCharges {
    std::uint64_t microUSD = 0;
    bool pending = false;

    // No record, an unresolved one, a settled one without an amount, a malformed amount or an overflow:
    // `pending` is set and HarnessError::billingPending returned. A released round adds nothing.
    Result<void> append(const std::optional<BillingUsage>& billing);

    // Whole dollars, ".", six digits of micro-dollars; no sign, grouping or rounding.
    std::string chargedUSD() const;

    // "digits" or "digits.d{1,6}" in micro-dollars; nullopt when malformed or beyond 64 bits.
    static std::optional<std::uint64_t> parseMicroUSD(std::string_view amount);

    bool operator==(const RoundCharges&) const = default;
};

} // namespace qm
