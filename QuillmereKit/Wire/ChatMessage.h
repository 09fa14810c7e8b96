#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/ToolCall.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One message in the chat-completion form. Its JSON is both the wire format of requests and the storage
// format of saved conversations.
struct ChatMessage {
    enum class Role { system, user, assistant, tool };

    static std::string_view roleName(Role role);
    // Exact, case-sensitive raw values only.
    static std::optional<Role> roleNamed(std::string_view name);

    ChatMessage() = default;
    ChatMessage(Role messageRole, std::string text, std::optional<std::vector<ToolCall>> calls = std::nullopt,
                std::optional<std::string> callId = std::nullopt)
        : role(messageRole), content(std::move(text)), toolCalls(std::move(calls)), toolCallID(std::move(callId))
    {
    }

    Uuid id = Uuid::random(); // identity inside this process only; never encoded
    Role role = Role::user;
    std::string content;
    std::optional<std::vector<ToolCall>> toolCalls;
    std::optional<std::string> toolCallID;

    // Unknown members of the message are ignored; tool calls inside it are read strictly.
    static Result<ChatMessage> fromJson(const Json& value);
    // "content" is null only for an assistant message with empty content and a (possibly empty) call list.
    Json toJson() const;

    // Equal messages may have different ids.
    bool operator==(const ChatMessage& other) const
    {
        return role == other.role && content == other.content && toolCalls == other.toolCalls
            && toolCallID == other.toolCallID;
    }
};

} // namespace qm
