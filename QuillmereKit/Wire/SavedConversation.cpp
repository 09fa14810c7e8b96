/*
 * Reads and writes a saved conversation as JSON text and checks it against the format's limits.
 * decode() parses the text, and fromJson() then builds the conversation from the outside in,
 * through turns to replies and their parts, giving up at the first failure. encode() walks the
 * same tree the other way through toJson(). Neither direction calls validate(), so a conversation
 * that decodes well can still break the rules on version, size, attachments or tool history. Ids
 * are not part of the stored form, which is why equality ignores them.
 */
#include "QuillmereKit/Wire/SavedConversation.h"

#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <algorithm>

namespace qm {

namespace {


// The caller must already know that the value is an array. One element that is not a string fails
// the whole list, and the error carries the name of the list, not the position of the element.
Result<std::vector<std::string>> readStrings(const Json& array, std::string_view what)
{
    std::vector<std::string> strings;
    strings.reserve(array.size());
    for (const Json& element : array) {
        QM_TRY(std::string text, readString(element, what));
        strings.push_back(std::move(text));
    }
    return strings;
}

Result<SavedConversation::Settings> settingsFromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "settings"));
    SavedConversation::Settings settings;
    QM_TRY(settings.system, reader.string("system"));
    QM_TRY(settings.maxTokens, reader.string("maxTokens"));
    QM_TRY(settings.temperature, reader.string("temperature"));
    return settings;
}

Result<SavedConversation::Meta> metaFromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "meta"));
    SavedConversation::Meta meta;
    QM_TRY(meta.text, reader.string("text"));
    QM_TRY(meta.error, reader.boolean("error"));
    return meta;
}

Result<SavedConversation::ReplyError> replyErrorFromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "reply.error"));
    SavedConversation::ReplyError error;
    QM_TRY(error.code, reader.optionalString("code"));
    QM_TRY(error.message, reader.string("message"));
    return error;
}

Result<SavedConversation::Reply> replyFromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "reply"));
    SavedConversation::Reply reply; // a fresh id
    QM_TRY(const auto exchanges, reader.optionalArray("exchanges"));
    // Absent and empty stay distinct: without the member the field remains unset, while an empty
    // array sets it to an empty list. validate() depends on this, because it tests for presence
    // and not for content.
    if (exchanges) {
        std::vector<ChatMessage> messages;
        messages.reserve((*exchanges)->size());
        for (const Json& element : **exchanges) {
            QM_TRY(ChatMessage message, ChatMessage::fromJson(element));
            messages.push_back(std::move(message));
        }
        reply.exchanges = std::move(messages);
    }
    QM_TRY(reply.slot, reader.int64("slot"));
    QM_TRY(reply.model, reader.string("model"));
    QM_TRY(reply.text, reader.string("text"));
    QM_TRY(const std::string stateText, reader.string("state"));
    // The match is exact, and an unknown name is an error instead of falling back to a default
    // state.
    const auto state = SavedConversation::Reply::stateNamed(stateText);
    if (!state)
        return decodingError("reply.state", "unknown state");
    reply.state = *state;
    QM_TRY(reply.finishReason, reader.optionalString("finish_reason"));
    QM_TRY(const auto error, reader.optionalObject("error"));
    // The error object is read whatever the state says; the two are not compared here.
    if (error) {
        QM_TRY(auto replyError, replyErrorFromJson(**error));
        reply.error = std::move(replyError);
    }
    // Unlike exchanges, this member is required, so a reply without any lines still needs an empty
    // array. replyToJson() writes one in that case.
    QM_TRY(const Json* meta, reader.array("meta"));
    reply.meta.reserve(meta->size());
    for (const Json& element : *meta) {
        QM_TRY(auto line, metaFromJson(element));
        reply.meta.push_back(std::move(line));
    }
    return reply;
}

Result<AttachmentSnapshot> attachmentFromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "attachment"));
    QM_TRY(std::string name, reader.string("name"));
    QM_TRY(std::string text, reader.string("text"));
    // The stored form has no id: each load makes a new one. The single-file rules apply at once;
    // the list rules wait for validate().
    return AttachmentSnapshot::make(Uuid::random(), std::move(name), std::move(text));
}

Result<SavedConversation::Turn> turnFromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "turn"));
    SavedConversation::Turn turn; // a fresh id
    QM_TRY(turn.user, reader.string("user"));
    QM_TRY(const Json* replies, reader.array("replies"));
    turn.replies.reserve(replies->size());
    for (const Json& element : *replies) {
        QM_TRY(auto reply, replyFromJson(element));
        turn.replies.push_back(std::move(reply));
    }
    // As with a reply's exchanges, an empty array is kept as a present but empty list, and
    // turnToJson() writes it back as one.
    QM_TRY(const auto attachments, reader.optionalArray("attachments"));
    if (attachments) {
        std::vector<AttachmentSnapshot> files;
        files.reserve((*attachments)->size());
        for (const Json& element : **attachments) {
            QM_TRY(auto file, attachmentFromJson(element));
            files.push_back(std::move(file));
        }
        turn.attachments = std::move(files);
    }
    return turn;
}

// Must stay in step with replyFromJson(): a member added to only one of them is lost on a round
// trip or fails to load. The reply's id is left out on purpose, since loading creates a new one.
Json replyToJson(const SavedConversation::Reply& reply)
{
    Json json = Json::object();
    // Left out when unset, not written as null like finish_reason and error, so a reply without
    // tool history carries no trace of the member.
    if (reply.exchanges) {
        Json exchanges = Json::array();
        for (const ChatMessage& message : *reply.exchanges)
            exchanges.push_back(message.toJson());
        json["exchanges"] = std::move(exchanges);
    }
    json["slot"] = reply.slot;
    json["model"] = reply.model;
    json["text"] = reply.text;
    json["state"] = SavedConversation::Reply::stateName(reply.state);
    json["finish_reason"] = reply.finishReason ? Json(*reply.finishReason) : Json(nullptr);
    if (reply.error) {
        Json error = Json::object();
        error["code"] = reply.error->code ? Json(*reply.error->code) : Json(nullptr);
        error["message"] = reply.error->message;
        json["error"] = std::move(error);
    } else {
        json["error"] = nullptr;
    }
    Json meta = Json::array();
    for (const auto& line : reply.meta)
        meta.push_back(Json{{"text", line.text}, {"error", line.error}});
    json["meta"] = std::move(meta);
    return json;
}

Json turnToJson(const SavedConversation::Turn& turn)
{
    Json json = Json::object();
    json["user"] = turn.user;
    Json replies = Json::array();
    for (const auto& reply : turn.replies)
        replies.push_back(replyToJson(reply));
    json["replies"] = std::move(replies);
    // Only the name and the text of each file are stored, which is all that attachmentFromJson()
    // reads back.
    if (turn.attachments) {
        Json attachments = Json::array();
        for (const auto& file : *turn.attachments)
            attachments.push_back(Json{{"name", file.relativeName}, {"text", file.text}});
        json["attachments"] = std::move(attachments);
    }
    return json;
}

} // namespace

std::string_view SavedConversation::Reply::stateName(State state)
{
    switch (state) {
    case State::complete: return "complete";
    case State::error: return "error";
    case State::stopped: return "stopped";
    }
    // Reached only by a value outside the enumerators; the switch covers every named state.
    return "complete";
}

std::optional<SavedConversation::Reply::State> SavedConversation::Reply::stateNamed(std::string_view name)
{
    // Searching through stateName() keeps the two directions in agreement. A new state has to be
    // added to this list as well, or its saved name would be refused on load.
    for (State state : {State::complete, State::error, State::stopped})
        if (stateName(state) == name)
            return state;
    return std::nullopt;
}

SavedConversation::Reply::Reply(std::int64_t replySlot, std::string replyModel, std::string replyText,
                                State replyState, std::optional<std::string> replyFinishReason,
                                std::optional<ReplyError> replyError, std::vector<Meta> replyMeta,
                                std::optional<std::vector<ChatMessage>> replyExchanges)
    : exchanges(std::move(replyExchanges))
    , slot(replySlot)
    , model(std::move(replyModel))
    , text(std::move(replyText))
    , state(replyState)
    , finishReason(std::move(replyFinishReason))
    , error(std::move(replyError))
    , meta(std::move(replyMeta))
{
}

// Leaves out the id, because a reply loaded from its own saved text gets a new one and would
// otherwise never equal the original.
bool SavedConversation::Reply::operator==(const Reply& other) const
{
    return slot == other.slot && model == other.model && text == other.text && state == other.state
        && exchanges == other.exchanges && finishReason == other.finishReason && error == other.error
        && meta == other.meta;
}

SavedConversation::Turn::Turn(std::string userText, std::vector<Reply> turnReplies,
                              std::optional<std::vector<AttachmentSnapshot>> turnAttachments)
    : attachments(std::move(turnAttachments))
    , user(std::move(userText))
    , replies(std::move(turnReplies))
{
}

bool SavedConversation::Turn::operator==(const Turn& other) const
{
    if (user != other.user || replies != other.replies)
        return false;
    // An unset list and an empty one count as different, just as they are stored differently.
    if (attachments.has_value() != other.attachments.has_value())
        return false;
    // Both are unset at this point, since the presence of the two was found equal above.
    if (!attachments)
        return true;
    // The form with both end iterators also compares the lengths, so a shorter list never equals a
    // longer one that begins the same way. Files are compared by name and text in order; their ids
    // are skipped for the same reason as a reply's.
    return std::equal(attachments->begin(), attachments->end(), other.attachments->begin(),
                      other.attachments->end(), [](const AttachmentSnapshot& a, const AttachmentSnapshot& b) {
                          return a.relativeName == b.relativeName && a.text == b.text;
                      });
}

SavedConversation::SavedConversation(std::optional<std::string> chatTitle, std::vector<std::string> slotModels,
                                     Settings chatSettings, std::vector<Turn> chatTurns,
                                     std::optional<std::int64_t> formatVersion)
    : version(formatVersion)
    , title(std::move(chatTitle))
    , modelSlots(std::move(slotModels))
    , settings(std::move(chatSettings))
    , turns(std::move(chatTurns))
{
}

Json SavedConversation::toJson() const
{
    Json json = Json::object();
    // An unset version or title is omitted, so it reads back as unset.
    if (version)
        json["version"] = *version;
    if (title)
        json["title"] = *title;
    json["slots"] = modelSlots;
    json["settings"] = Json{{"system", settings.system},
                            {"maxTokens", settings.maxTokens},
                            {"temperature", settings.temperature}};
    Json turnArray = Json::array();
    for (const Turn& turn : turns)
        turnArray.push_back(turnToJson(turn));
    json["turns"] = std::move(turnArray);
    return json;
}

Result<SavedConversation> SavedConversation::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "conversation"));
    SavedConversation conversation;
    // The number is taken as it stands. A version of 0 decodes here and is refused only by
    // validate().
    QM_TRY(conversation.version, reader.optionalInt64("version"));
    QM_TRY(conversation.title, reader.optionalString("title"));
    QM_TRY(const Json* slots, reader.array("slots"));
    QM_TRY(conversation.modelSlots, readStrings(*slots, "conversation.slots"));
    QM_TRY(const Json* settings, reader.object("settings"));
    QM_TRY(conversation.settings, settingsFromJson(*settings));
    QM_TRY(const Json* turns, reader.array("turns"));
    conversation.turns.reserve(turns->size());
    for (const Json& element : *turns) {
        QM_TRY(auto turn, turnFromJson(element));
        conversation.turns.push_back(std::move(turn));
    }
    return conversation;
}

Result<std::string> SavedConversation::encode() const
{
    return encodeJson(toJson());
}

Result<SavedConversation> SavedConversation::decode(std::string_view text)
{
    QM_TRY(const Json json, parseJson(text));
    return fromJson(json);
}

// Runs the cheap checks on version and turn count first, because measuring the size builds the
// JSON of the whole conversation. It changes nothing and stops at the first rule that fails.
Result<void> SavedConversation::validate() const
{
    // An unset version is accepted; a set one must lie between 1 and toolHistoryVersion, both
    // included.
    if (version && (*version < 1 || *version > toolHistoryVersion))
        return ClientError::invalidResponse();
    if (turns.size() > maxTurns)
        return ClientError::invalidResponse();
    // The size of encode()'s text, counted as it is written instead of kept.
    QM_TRY(const std::size_t size, encodedJsonSize(toJson()));
    // The limit is inclusive: a text of exactly maxEncodedBytes passes.
    if (size > maxEncodedBytes)
        return ClientError::invalidResponse();

    // An unset version compares unequal to the number, so such a conversation may not hold
    // attachments or exchanges.
    const bool mayHoldToolHistory = version == toolHistoryVersion;
    // Shared empty lists let the conditional expressions below yield references. With a temporary
    // in their place, each stored list would be copied.
    static const std::vector<AttachmentSnapshot> noAttachments;
    static const std::vector<ChatMessage> noExchanges;
    for (const Turn& turn : turns) {
        // What a turn context without instructions checks: exactly the list rules, without copying
        // the files into one.
        const auto& files = turn.attachments ? *turn.attachments : noAttachments;
        QM_CHECK(AttachmentSnapshot::validate(files));
        // A turn needs text or a file: blank text is accepted with at least one attachment, and
        // refused with an unset or an empty list.
        if (utf8::isBlank(turn.user) && files.empty())
            return ClientError::invalidResponse();
        // Presence alone decides, so even an empty attachment list is refused under any other
        // version.
        if (turn.attachments && !mayHoldToolHistory)
            return ClientError::invalidResponse();
        for (const Reply& reply : turn.replies) {
            if (reply.exchanges && !mayHoldToolHistory)
                return ClientError::invalidResponse();
            // Called for its checks alone; the result is not used. Replies without exchanges go
            // through it too, as an empty list.
            QM_CHECK(completedExchanges(reply.exchanges ? *reply.exchanges : noExchanges));
        }
    }
    return {};
}

} // namespace qm
