/*
 * Decodes a usage object into three counts; the first refused member ends the decode, and members
 * beyond the three are ignored.
 */
#include "QuillmereKit/Wire/TokenUsage.h"

namespace qm {

Result<TokenUsage> TokenUsage::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "usage"));
    TokenUsage usage;
    QM_TRY(usage.promptTokens, reader.uint64("prompt_tokens"));
    QM_TRY(usage.completionTokens, reader.uint64("completion_tokens"));
    QM_TRY(usage.totalTokens, reader.uint64("total_tokens"));
    return usage;
}

} // namespace qm
