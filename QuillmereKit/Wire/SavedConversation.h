#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/AttachmentSnapshot.h"
#include "QuillmereKit/Wire/ChatMessage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The one record of a chat: the body the service stores for a saved chat and sends back on load.
// A plain value; the chat's UUID lives outside it. Turns, replies, messages and attachments carry
// in-memory ids that are made fresh on every construction or decode and never stored, so equality
// ignores them.
struct SavedConversation {
    // Attachment lists and tool exchanges exist only from this format version on.
    static constexpr std::int64_t toolHistoryVersion = 2;
    static constexpr std::size_t maxTurns = 1'000;
    static constexpr std::size_t maxEncodedBytes = 1'048'576;
    // One reply's exchanges.
    static constexpr std::size_t maxExchangeMessages = 24;
    static constexpr std::size_t maxToolCallsPerMessage = 4;
    static constexpr std::size_t maxToolResultBytes = 32'768;
    // Stands in for the result of a call that never got one (82 bytes).
    static constexpr std::string_view cancelledResultContent =
        R"({"status":"cancelled","message":"Interrupted; inspect mutations before retrying."})";

    // As the user typed them; an empty string means "not set".
    struct Settings {
        std::string system;
        std::string maxTokens; // stored under "maxTokens", not "max_tokens"
        std::string temperature;
        bool operator==(const Settings&) const = default;
    };

    struct ReplyError {
        std::optional<std::string> code;
        std::string message;
        bool operator==(const ReplyError&) const = default;
    };

    // One notice line under a reply; `error` marks a warning.
    struct Meta {
        std::string text;
        bool error = false;
        bool operator==(const Meta&) const = default;
    };

    struct Reply {
        enum class State { complete, error, stopped };
        static std::string_view stateName(State state);
        static std::optional<State> stateNamed(std::string_view name); // exact raw values only

        Reply() = default;
        Reply(std::int64_t replySlot, std::string replyModel, std::string replyText, State replyState,
              std::optional<std::string> replyFinishReason = std::nullopt,
              std::optional<ReplyError> replyError = std::nullopt, std::vector<Meta> replyMeta = {},
              std::optional<std::vector<ChatMessage>> replyExchanges = std::nullopt);

        Uuid id = Uuid::random();
        // The tool rounds of the reply; when present they stand for the reply in the history.
        std::optional<std::vector<ChatMessage>> exchanges;
        std::int64_t slot = 0; // index into `modelSlots`, not checked
        std::string model;
        std::string text;
        State state = State::complete;
        std::optional<std::string> finishReason;
        std::optional<ReplyError> error;
        std::vector<Meta> meta;

        // Everything but ids.
        bool operator==(const Reply& other) const;
    };

    struct Turn {
        Turn() = default;
        Turn(std::string userText, std::vector<Reply> turnReplies,
             std::optional<std::vector<AttachmentSnapshot>> turnAttachments = std::nullopt);

        Uuid id = Uuid::random();
        // Absent for a turn recorded without a list; an empty list is a different, present value.
        std::optional<std::vector<AttachmentSnapshot>> attachments;
        std::string user; // without the attachment envelope, which is rebuilt for every round
        std::vector<Reply> replies;

        // Attachments compare in their stored form (name and text, in order), never by id.
        bool operator==(const Turn& other) const;
    };

    SavedConversation() = default;
    SavedConversation(std::optional<std::string> chatTitle, std::vector<std::string> slotModels,
                      Settings chatSettings, std::vector<Turn> chatTurns,
                      std::optional<std::int64_t> formatVersion = std::nullopt);

    std::optional<std::int64_t> version; // none, 1 or 2
    std::optional<std::string> title;
    // Stored under "slots"; named apart because `slots` is a Qt keyword macro wherever
    // QT_NO_KEYWORDS is not set. Slot 0 answers the next turn.
    std::vector<std::string> modelSlots;
    Settings settings;
    std::vector<Turn> turns;

    // The record's JSON form. Decoding is strict about required members and types, ignores unknown
    // members, and checks each stored attachment with the single-file rules (its AttachmentError
    // ends the decode); everything else waits for validate().
    Json toJson() const;
    static Result<SavedConversation> fromJson(const Json& value);
    // Compact JSON with "/" written as "\/": the save body and the size validate() measures.
    Result<std::string> encode() const;
    static Result<SavedConversation> decode(std::string_view text);

    // Run before every save and after every load; changes nothing. Its own failures are
    // ClientError::invalidResponse; the attachment-list and exchange checks pass their errors on.
    Result<void> validate() const;

    // The message history the next turn starts with (system message, then each turn's user message
    // and chosen reply). Fails with ClientError::invalidResponse, the exchange check's error, or the
    // attachment envelope's error.
    Result<std::vector<ChatMessage>> inferenceMessages() const;
    // Checks one reply's exchanges and answers every call left without a result with a cancelled
    // result, so no history ever holds an unanswered call.
    static Result<std::vector<ChatMessage>> completedExchanges(const std::vector<ChatMessage>& exchanges);
    static ChatMessage cancelledResult(std::string callId);
    // Any reply, in any slot, with a tool call or a tool result.
    bool hasToolHistory() const;

    bool operator==(const SavedConversation&) const = default;
};

} // namespace qm
