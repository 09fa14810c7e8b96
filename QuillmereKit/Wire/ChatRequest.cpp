/*
 * Builds a request body in two steps: toJson assembles a JSON tree from the fields without
 * checking them, and encoded turns that tree into text, the only step that reports a failure. The
 * fields are read at call time, so a change made after construction shows in the body.
 */
#include "QuillmereKit/Wire/ChatRequest.h"

namespace qm {

ChatRequest::ChatRequest(std::string modelId, std::vector<ChatMessage> history,
                         std::optional<std::int64_t> maxOutputTokens, std::optional<double> samplingTemperature,
                         std::optional<std::vector<ToolDefinition>> offeredTools)
    : model(std::move(modelId))
    , messages(std::move(history))
    , maxTokens(maxOutputTokens)
    , temperature(samplingTemperature)
    , tools(std::move(offeredTools))
{
    // Only the presence of a list counts here, not its length.
    if (tools) {
        toolChoice = "auto";
        parallelToolCalls = false;
    }
}

Json ChatRequest::toJson() const
{
    Json json = Json::object();
    json["model"] = model;
    Json history = Json::array();
    for (const ChatMessage& message : messages)
        history.push_back(message.toJson());
    json["messages"] = std::move(history);
    if (maxTokens)
        json["max_tokens"] = *maxTokens;
    if (temperature)
        json["temperature"] = *temperature; // a NaN or infinity stays a number so encodeJson refuses it
    if (tools) {
        Json offered = Json::array();
        for (const ToolDefinition& tool : *tools)
            offered.push_back(tool.toJson());
        json["tools"] = std::move(offered);
    }
    // Written whether or not tools is set, so a caller that fills in this field alone sends the
    // key without a tool list.
    if (toolChoice)
        json["tool_choice"] = *toolChoice;
    if (parallelToolCalls)
        json["parallel_tool_calls"] = *parallelToolCalls;
    return json;
}

Result<std::string> ChatRequest::encoded() const { return encodeJson(toJson()); }

} // namespace qm
