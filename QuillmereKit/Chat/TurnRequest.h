#pragma once

#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/AttachmentSnapshot.h"
#include "QuillmereKit/Wire/Catalog.h"
#include "QuillmereKit/Wire/ChatRequest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a turn sends to the service, built the same way for a chat's turn and for a scheduled run.
namespace qm::TurnRequest {

// The system message: the parts in order, empty ones left out, one line feed between.
std::string systemText(const std::vector<std::string>& parts);

// The messages of a turn: the conversation so far with `system` as its system message (replacing the
// one it opens with, else put first), then the user's text with the envelope of the attached files.
// Fails with the file list's AttachmentError.
Result<std::vector<ChatMessage>> messages(std::vector<ChatMessage> history, std::string system,
                                          std::string_view userText,
                                          const std::vector<AttachmentSnapshot>& attachments);

// One round's request to `model`, offering `tools` when there are any; HarnessError::limit when its
// body does not fit the model's context beside `maxTokens` of output.
Result<ChatRequest> round(const CatalogModel& model, std::vector<ChatMessage> messages, std::int64_t maxTokens,
                          std::optional<double> temperature, std::vector<ToolDefinition> tools);

} // namespace qm::TurnRequest
