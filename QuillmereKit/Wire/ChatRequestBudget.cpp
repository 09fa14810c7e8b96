/*
 * Encodes a request and returns the body only if it passes two limits: its size in bytes, then its
 * estimated cost against the token budget.
 */
#include "QuillmereKit/Wire/ChatRequestBudget.h"

#include "QuillmereKit/Wire/HarnessError.h"

#include <algorithm>

namespace qm {

std::int64_t ChatRequestBudget::budget(std::optional<std::int64_t> contextTokens, std::int64_t outputAllowance)
{
    // Wide arithmetic so extreme inputs clamp instead of overflowing.
    const __int128 remaining
        = static_cast<__int128>(contextTokens.value_or(defaultContextTokens)) - static_cast<__int128>(outputAllowance);
    // With no context given and an allowance of 8,192, 131,072 - 8,192 leaves 122,880. An
    // allowance larger than the context gives 0.
    return static_cast<std::int64_t>(std::clamp<__int128>(remaining, 0, maxBudgetTokens));
}

Result<std::string> encodedWithinBudget(const ChatRequest& request, std::optional<std::int64_t> contextTokens,
                                        std::int64_t outputAllowance)
{
    QM_TRY(std::string body, request.encoded());
    if (body.size() >= ChatRequestBudget::maxBodyBytes)
        return HarnessError(HarnessError::Code::limit);
    // A body of 10,000 bytes with 4 messages costs 10,000 + 4 * 256 + 1,024 = 12,048. A cost equal
    // to the budget still passes.
    const __int128 cost = static_cast<__int128>(body.size())
        + static_cast<__int128>(request.messages.size()) * ChatRequestBudget::perMessageTokens
        + ChatRequestBudget::perRequestTokens;
    if (cost > ChatRequestBudget::budget(contextTokens, outputAllowance))
        return HarnessError(HarnessError::Code::limit);
    return body;
}

} // namespace qm
