#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The billing record of one inference round or web search. The amount stays the decimal text the
// service sent; it is checked where it is used, not here.
struct BillingUsage {
    enum class State { settled, unresolved, released };

    static std::string_view stateName(State state);
    static std::optional<State> stateNamed(std::string_view name);

    std::optional<std::uint64_t> promptTokens;
    std::optional<std::uint64_t> completionTokens;
    std::optional<std::string> chargedUSD;
    State state = State::settled;

    // Members other than the four (the "object" tag among them) are ignored.
    static Result<BillingUsage> fromJson(const Json& value);

    // The one-line charge notice shown under a reply.
    std::string summary() const;

    bool operator==(const BillingUsage&) const = default;
};

} // namespace qm
