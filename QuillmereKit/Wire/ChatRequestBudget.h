#pragma once

#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/ChatRequest.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// What a request may cost: every body byte counts as one token, plus a fixed overhead per message and
// per request, against the model's context minus the output allowance.
struct ChatRequestBudget {
    static constexpr std::size_t maxBodyBytes = 921'600; // this size and above is refused
    static constexpr std::int64_t defaultContextTokens = 131'072;
    static constexpr std::int64_t maxBudgetTokens = 131'072;
    static constexpr std::int64_t perMessageTokens = 256;
    static constexpr std::int64_t perRequestTokens = 1'024;

    // Context tokens (default when absent) minus the allowance, clamped to 0...maxBudgetTokens.
    static std::int64_t budget(std::optional<std::int64_t> contextTokens, std::int64_t outputAllowance);
};

// The exact body to post, or HarnessError::limit when it does not fit; an encoding failure (a non-finite
// number, invalid UTF-8) is passed on.
Result<std::string> encodedWithinBudget(const ChatRequest& request, std::optional<std::int64_t> contextTokens,
                                        std::int64_t outputAllowance);

} // namespace qm
