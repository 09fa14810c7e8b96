/*
 * Maps chat messages to and from JSON, with roles translated by name and tool calls handled by
 * ToolCall. Both directions keep an absent call list distinct from an empty one, so saving and
 * reloading does not change how messages compare.
 */
#include "QuillmereKit/Wire/ChatMessage.h"

namespace qm {

std::string_view ChatMessage::roleName(Role role)
{
    switch (role) {
    case Role::system: return "system";
    case Role::user: return "user";
    case Role::assistant: return "assistant";
    case Role::tool: return "tool";
    }
    return "user";
}

std::optional<ChatMessage::Role> ChatMessage::roleNamed(std::string_view name)
{
    // Reuses stateless lookups through roleName, so a role missing from this list could be written
    // but not read back.
    for (Role role : {Role::system, Role::user, Role::assistant, Role::tool})
        if (roleName(role) == name)
            return role;
    return std::nullopt;
}

Result<ChatMessage> ChatMessage::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "message"));
    ChatMessage message;
    QM_TRY(const std::string roleText, reader.string("role"));
    const auto role = roleNamed(roleText);
    if (!role)
        return decodingError("message.role", "unknown role");
    message.role = *role;
    QM_TRY(const auto content, reader.optionalString("content"));
    // Absent content becomes an empty string, which is also how the null written by toJson comes
    // back.
    message.content = content.value_or(std::string());
    QM_TRY(const auto calls, reader.optionalArray("tool_calls"));
    // The list is set even when the array is empty; only a missing one leaves toolCalls unset.
    if (calls) {
        std::vector<ToolCall> toolCalls;
        toolCalls.reserve((*calls)->size());
        for (const Json& element : **calls) {
            QM_TRY(ToolCall call, ToolCall::fromJson(element));
            toolCalls.push_back(std::move(call));
        }
        message.toolCalls = std::move(toolCalls);
    }
    QM_TRY(message.toolCallID, reader.optionalString("tool_call_id"));
    return message;
}

Json ChatMessage::toJson() const
{
    Json json = Json::object();
    json["role"] = roleName(role);
    // An assistant turn that only calls tools has no text to send, so null replaces "". Empty
    // content without a call list, or in another role, stays "".
    if (role == Role::assistant && content.empty() && toolCalls)
        json["content"] = nullptr;
    else
        json["content"] = content;
    if (toolCalls) {
        Json calls = Json::array();
        for (const ToolCall& call : *toolCalls)
            calls.push_back(call.toJson());
        json["tool_calls"] = std::move(calls);
    }
    if (toolCallID)
        json["tool_call_id"] = *toolCallID;
    return json;
}

} // namespace qm
