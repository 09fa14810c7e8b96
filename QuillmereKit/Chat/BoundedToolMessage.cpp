/*
 * Swaps content above the saved record's byte limit for a fixed failure object; exactly 32,768
 * bytes still pass.
 */
#include "QuillmereKit/Chat/BoundedToolMessage.h"

#include "QuillmereKit/Wire/SavedConversation.h"

namespace qm {

ChatMessage boundedToolMessage(ChatMessage message)
{
    if (message.content.size() > SavedConversation::maxToolResultBytes)
        message.content = std::string(oversizedToolResult);
    return message;
}

} // namespace qm
