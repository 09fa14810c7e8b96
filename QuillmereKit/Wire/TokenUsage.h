#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"

#include <cstdint>

namespace qm {

// The token counts of one round, as the stream's usage member reports them (no relation is checked).
struct TokenUsage {
    std::uint64_t promptTokens = 0;
    std::uint64_t completionTokens = 0;
    std::uint64_t totalTokens = 0;

    static Result<TokenUsage> fromJson(const Json& value);
    bool operator==(const TokenUsage&) const = default;
};

} // namespace qm
