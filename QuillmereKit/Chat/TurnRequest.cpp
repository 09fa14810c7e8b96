/*
 * Builds a chat request in stages that keep no state between calls: system text is joined from
 * parts, placed at the head of the history with the user's message at its end, and the resulting
 * list is wrapped into a request that is returned only if it passes the budget check.
 */
#include "QuillmereKit/Chat/TurnRequest.h"

#include "QuillmereKit/Wire/ChatRequestBudget.h"
#include "QuillmereKit/Wire/UntrustedFiles.h"

namespace qm::TurnRequest {

std::string systemText(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        // Testing the result, not the position, keeps skipped parts from leaving stray line feeds:
        // {"", "a", "", "b"} gives "a\nb".
        if (!text.empty())
            text += '\n';
        text += part;
    }
    return text;
}

Result<std::vector<ChatMessage>> messages(std::vector<ChatMessage> history, std::string system,
                                          std::string_view userText,
                                          const std::vector<AttachmentSnapshot>& attachments)
{
    // Only the front is examined, so a system message further back stays as it is. An empty
    // `system` still replaces or adds one.
    if (!history.empty() && history.front().role == ChatMessage::Role::system)
        history.front().content = std::move(system);
    else
        history.insert(history.begin(), ChatMessage(ChatMessage::Role::system, std::move(system)));
    // `history` is this function's own copy, so a failure here discards the system message edit
    // with it.
    QM_TRY(std::string userContent, UntrustedFiles::userContent(userText, attachments));
    history.emplace_back(ChatMessage::Role::user, std::move(userContent));
    return history;
}

Result<ChatRequest> round(const CatalogModel& model, std::vector<ChatMessage> messages, std::int64_t maxTokens,
                          std::optional<double> temperature, std::vector<ToolDefinition> tools)
{
    // Stays nullopt for an empty list, so the request never carries an engaged but empty tool
    // list.
    std::optional<std::vector<ToolDefinition>> offered;
    if (!tools.empty())
        offered = std::move(tools);
    // `messages` is moved from here, so the budget check must read the conversation through
    // `request`.
    ChatRequest request(model.id, std::move(messages), maxTokens, temperature, std::move(offered));
    // The body is encoded again by the stream; this only decides whether it may be posted.
    QM_CHECK(encodedWithinBudget(request, model.contextTokens, maxTokens));
    return request;
}

} // namespace qm::TurnRequest
