// The bridge from a saved conversation to the messages the model sees: the history of the recorded
// turns, the check and completion of one reply's tool exchanges, and whether the chat used tools.

#include "QuillmereKit/Wire/SavedConversation.h"

#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/ToolOperation.h"
#include "QuillmereKit/Wire/UntrustedFiles.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace qm {

namespace {


// Answers each call that is still open, in call order. The ids are moved out, so pending must be
// cleared before it is used again.
void appendCancelledResults(std::vector<ChatMessage>& result, std::vector<std::string>& pending)
{
    for (std::string& callId : pending)
        result.push_back(SavedConversation::cancelledResult(std::move(callId)));
    pending.clear();
}

} // namespace

// The call id ties this message to the call it answers in place of a real result.
ChatMessage SavedConversation::cancelledResult(std::string callId)
{
    return ChatMessage(ChatMessage::Role::tool, std::string(cancelledResultContent), std::nullopt, std::move(callId));
}

// Walks the messages once: an assistant message opens its calls, a tool message closes one, and
// calls still open at the next assistant message or at the end get a cancelled result. Calls a and
// b followed by a result for b come back as the assistant message, the result for b and a
// cancelled result for a. The first broken rule fails the whole reply.
Result<std::vector<ChatMessage>> SavedConversation::completedExchanges(const std::vector<ChatMessage>& exchanges)
{
    if (exchanges.size() > maxExchangeMessages)
        return ClientError::invalidResponse();

    std::vector<ChatMessage> result;
    // Only a hint: several messages can each leave calls open, and the vector then grows.
    result.reserve(exchanges.size() + maxToolCallsPerMessage);
    std::vector<std::string> pending; // calls of the latest assistant message, in call order
    std::unordered_set<std::string> seen;

    for (const ChatMessage& message : exchanges) {
        switch (message.role) {
        case ChatMessage::Role::assistant: {
            // Calls of an earlier message that got no result are answered before the next one.
            appendCancelledResults(result, pending);
            const std::size_t callCount = message.toolCalls ? message.toolCalls->size() : 0;
            if (callCount > maxToolCallsPerMessage)
                return ClientError::invalidResponse();
            if (message.toolCallID)
                return ClientError::invalidResponse();
            if (message.toolCalls) {
                for (const ToolCall& call : *message.toolCalls) {
                    // seen is kept for the whole reply, so an id may not return in a later message
                    // even after its call was answered.
                    if (!seen.insert(call.id).second)
                        return ClientError::invalidResponse();
                    QM_CHECK(ToolOperation::parse(call));
                    pending.push_back(call.id);
                }
            }
            result.push_back(message);
            break;
        }
        case ChatMessage::Role::tool: {
            if (message.toolCalls || !message.toolCallID)
                return ClientError::invalidResponse();
            // Results may come in any order, but only for the latest assistant message. An
            // answered id is erased below, so a second result for it fails here.
            const auto answered = std::find(pending.begin(), pending.end(), *message.toolCallID);
            if (answered == pending.end())
                return ClientError::invalidResponse();
            if (message.content.size() > maxToolResultBytes)
                return ClientError::invalidResponse();
            pending.erase(answered);
            result.push_back(message);
            break;
        }
        // inferenceMessages adds these roles itself, so recorded exchanges may not contain them.
        case ChatMessage::Role::system:
        case ChatMessage::Role::user:
            return ClientError::invalidResponse();
        }
    }
    // The loop closes open calls only when another assistant message follows; those of the last
    // one are closed here.
    appendCancelledResults(result, pending);
    return result;
}

// Each turn that is used adds its user message and then the messages of one reply. When exchanges
// were recorded they replace reply.text, which is not read. A failure in one turn fails the whole
// history instead of shortening it.
Result<std::vector<ChatMessage>> SavedConversation::inferenceMessages() const
{
    std::vector<ChatMessage> history;
    // Room for the system message and a question and answer per turn, so 7 for three turns; tool
    // exchanges may need more.
    history.reserve(1 + 2 * turns.size());
    std::unordered_set<std::string> callIds; // across the whole conversation

    if (!settings.system.empty())
        history.emplace_back(ChatMessage::Role::system, settings.system);

    // A named empty list lets the conditional below yield a reference, so attachments are not
    // copied.
    static const std::vector<AttachmentSnapshot> noAttachments;
    for (const Turn& turn : turns) {
        if (turn.replies.empty())
            continue;
        // One reply per turn goes to the model: slot 0 if present, otherwise the first stored.
        // Replies stored as slots 2 and 1 give slot 2.
        const auto slotZero = std::find_if(turn.replies.begin(), turn.replies.end(),
                                           [](const Reply& reply) { return reply.slot == 0; });
        const Reply& reply = slotZero != turn.replies.end() ? *slotZero : turn.replies.front();

        const auto& files = turn.attachments ? *turn.attachments : noAttachments;
        // Runs before the empty-reply test, so a failure here counts even for a turn that would be
        // skipped.
        QM_TRY(std::string userContent, UntrustedFiles::userContent(turn.user, files));
        if (!reply.exchanges) {
            // A reply with nothing to show takes its question out of the history too.
            if (reply.text.empty())
                continue;
            history.emplace_back(ChatMessage::Role::user, std::move(userContent));
            history.emplace_back(ChatMessage::Role::assistant, reply.text);
            continue;
        }
        QM_TRY(std::vector<ChatMessage> completed, completedExchanges(*reply.exchanges));
        for (const ChatMessage& message : completed) {
            if (!message.toolCalls)
                continue;
            // completedExchanges refuses a repeated id within one reply; this set refuses one that
            // returns in a later turn.
            for (const ToolCall& call : *message.toolCalls)
                if (!callIds.insert(call.id).second)
                    return ClientError::invalidResponse();
        }
        history.emplace_back(ChatMessage::Role::user, std::move(userContent));
        // completed is a separate copy, so moving from it leaves the saved exchanges intact.
        std::move(completed.begin(), completed.end(), std::back_inserter(history));
    }
    return history;
}

// Looks at the replies in all slots, not just the one inferenceMessages picks, and reads the
// exchanges as stored, without the checks of completedExchanges.
bool SavedConversation::hasToolHistory() const
{
    for (const Turn& turn : turns)
        for (const Reply& reply : turn.replies) {
            if (!reply.exchanges)
                continue;
            for (const ChatMessage& message : *reply.exchanges)
                if (message.role == ChatMessage::Role::tool || (message.toolCalls && !message.toolCalls->empty()))
                    return true;
        }
    return false;
}

} // namespace qm
