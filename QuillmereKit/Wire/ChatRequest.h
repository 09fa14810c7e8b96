#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/ChatMessage.h"
#include "QuillmereKit/Wire/ToolDefinition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The JSON body of one inference round. Encoded only; absent optionals are left out, never null. Post it
// through encodedWithinBudget (Tools/ChatRequestBudget.h), which also bounds its size.
struct ChatRequest {
    ChatRequest() = default;
    // Offering tools (an empty list included) also asks for automatic tool choice and no parallel calls.
    ChatRequest(std::string modelId, std::vector<ChatMessage> history, std::optional<std::int64_t> maxOutputTokens = {},
                std::optional<double> samplingTemperature = {},
                std::optional<std::vector<ToolDefinition>> offeredTools = {});

    std::string model;
    std::vector<ChatMessage> messages;
    std::optional<std::int64_t> maxTokens;
    std::optional<double> temperature;
    std::optional<std::vector<ToolDefinition>> tools;
    std::optional<std::string> toolChoice;
    std::optional<bool> parallelToolCalls;

    Json toJson() const;
    // Compact, "/" escaped, keys in the order above. A non-finite temperature fails; it is never null.
    Result<std::string> encoded() const;
};

} // namespace qm
