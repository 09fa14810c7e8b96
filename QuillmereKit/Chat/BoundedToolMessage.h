#pragma once

#include "QuillmereKit/Wire/ChatMessage.h"

#include <string_view>

namespace qm {

// A saved conversation refuses a tool result over 32,768 bytes. The executor bounds every result it
// makes; a message over the bound that reaches the turn anyway is replaced by this failure object
// before it is sent or recorded, so the record stays valid and the model still gets an answer.
inline constexpr std::string_view oversizedToolResult =
    R"({"status":"failed","message":"The tool result was too large to keep."})";

// `message` unchanged when its content is within the saved record's bound; otherwise the same message
// (role, id and call id) with `oversizedToolResult` as its content.
ChatMessage boundedToolMessage(ChatMessage message);

} // namespace qm
