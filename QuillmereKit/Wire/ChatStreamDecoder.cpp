/*
 * Turns the server-sent events of a chat stream into ChatStreamEvents. Bytes go from feed through
 * the parser to decode, where decodeEvent checks one event and fills m_batch before the sink sees
 * any of it. Pieces of tool calls gather in m_calls across chunks and go out only at the end
 * marker, once they have been checked as a whole. An error object sent by the service is held in
 * m_streamError so that billing and usage after it still get through, while m_failure ends the
 * decoder at once. After the last feed, finish tells whether the stream was complete.
 */
#include "QuillmereKit/Wire/ChatStreamDecoder.h"

#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/ToolOperation.h"

namespace qm {

namespace {

constexpr std::string_view endMarkerData = "[DONE]";
constexpr std::string_view billingObject = "quillmere.billing";
constexpr std::string_view toolCallsReason = "tool_calls";

ClientError streamTooLarge() { return ClientError(ClientError::Code::streamTooLarge); }
ClientError incompleteStream() { return ClientError(ClientError::Code::incompleteStream); }

// A member that must be a string when present; null counts as absent. False for any other kind.
bool optionalString(const Json& object, std::string_view key, const std::string*& out)
{
    // Cleared first, so true with a null out means that the member is absent.
    out = nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    // Points into the parsed JSON and is valid only as long as that document.
    out = &it->get_ref<const std::string&>();
    return true;
}

// The same for an object or an array member.
bool optionalMember(const Json& object, std::string_view key, bool (Json::*isKind)() const noexcept,
                    const Json*& out)
{
    out = nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    // isKind is one of Json's own type tests, such as &Json::is_array, called through a member
    // pointer.
    if (!((*it).*isKind)())
        return false;
    out = &*it;
    return true;
}

// What a chunk holds, after every member the decoder reads has been checked. Nothing in it has
// touched the decoder's state yet, so a malformed chunk changes nothing.
struct Chunk {
    bool isBilling = false;
    std::size_t choiceCount = 0;
    bool hasDelta = false;
    // These pointers refer to strings inside the event's parsed JSON, so a Chunk must not outlive
    // it.
    const std::string* content = nullptr;
    const std::string* finishReason = nullptr;
    std::optional<TokenUsage> usage;
};

} // namespace

ChatStreamDecoder::ChatStreamDecoder(std::int64_t maxEventBytes, std::int64_t maxTotalBytes)
    : m_parser(maxEventBytes, maxTotalBytes)
{
}

// Stores the error for later calls and hands it back, so a caller can record and return it in one
// statement.
Error ChatStreamDecoder::fail(Error error)
{
    m_failure = error;
    return error;
}

// A slot counts from its first accepted index on, even if that piece carried no id, name or
// arguments.
bool ChatStreamDecoder::hasCalls() const
{
    for (const auto& call : m_calls)
        if (call.present)
            return true;
    return false;
}

Result<void> ChatStreamDecoder::feed(std::string_view bytes, const EventSink& onEvent)
{
    if (m_failure)
        return *m_failure;
    if (m_isDone)
        return {};
    // The callback runs for each event the parser completes. Once the end marker is accepted it
    // answers stop, so that events behind it in the same bytes are not decoded.
    auto fed = m_parser.feed(bytes, [&](const SSEEvent& event) -> Result<SSEParser::Next> {
        QM_CHECK(decode(event, onEvent));
        return m_isDone ? SSEParser::Next::stop : SSEParser::Next::proceed;
    });
    // Needed for the parser's own errors, which decode never sees; a failure from decode is simply
    // stored again.
    if (!fed)
        return fail(fed.error());
    return {};
}

Result<void> ChatStreamDecoder::decode(const SSEEvent& event, const EventSink& onEvent)
{
    if (m_failure)
        return *m_failure;
    if (m_isDone)
        return {};
    // The vector is reused between events, so what the last one left must go before decodeEvent
    // appends.
    m_batch.clear();
    if (auto decoded = decodeEvent(event); !decoded)
        return fail(decoded.error());
    // A chunk with good text and a bad tool call index queues the text, then fails above, so the
    // sink gets neither.
    for (const auto& decodedEvent : m_batch) {
        // If the sink fails on the second of three events, the first has been delivered and the
        // third never is.
        if (auto handled = onEvent(decodedEvent); !handled)
            return fail(handled.error());
    }
    return {};
}

Result<void> ChatStreamDecoder::finish()
{
    if (m_failure)
        return *m_failure;
    // Checked first, so a parser failure takes precedence over a held error object.
    if (auto parsed = m_parser.finish(); !parsed)
        return fail(parsed.error());
    // Reached when the body ended without an end marker; with one, endMarker has already failed
    // with this error.
    if (m_streamError)
        return fail(*m_streamError);
    if (m_isDone && (!hasCalls() || m_emittedCalls))
        return {};
    return fail(incompleteStream());
}

Result<void> ChatStreamDecoder::decodeEvent(const SSEEvent& event)
{
    // Must come before parseJson, because [DONE] is not valid JSON and would fail as an unreadable
    // chunk.
    if (event.data == endMarkerData)
        return endMarker();

    auto parsed = parseJson(event.data);
    if (!parsed)
        return ClientError::invalidResponse();
    const Json& json = *parsed;

    // An error object: the service's envelope, or the bare object in an event named "error".
    if (json.is_object() && json.contains("error")) {
        // If fromWrapper cannot read the member, control falls through and the event is decoded as
        // if the key were not there.
        if (auto error = APIError::fromWrapper(json)) {
            // The first error object is kept; later ones are accepted but dropped.
            if (!m_streamError)
                m_streamError = std::move(*error);
            return {};
        }
    }
    // Stricter than above: an event with this name must hold a readable error, or the stream
    // fails.
    if (event.event == "error") {
        auto error = APIError::fromJson(json);
        if (!error)
            return ClientError::invalidResponse();
        if (!m_streamError)
            m_streamError = std::move(*error);
        return {};
    }

    // The whole chunk is checked before anything is applied.
    if (!json.is_object())
        return ClientError::invalidResponse();
    Chunk chunk;
    const std::string* object = nullptr;
    if (!optionalString(json, "object", object))
        return ClientError::invalidResponse();
    chunk.isBilling = object && *object == billingObject;

    const Json* choices = nullptr;
    if (!optionalMember(json, "choices", &Json::is_array, choices))
        return ClientError::invalidResponse();
    // The previous chunk's deltas point into JSON that no longer exists, so they must go before
    // new ones are added.
    m_callDeltas.clear();
    if (choices) {
        chunk.choiceCount = choices->size();
        for (std::size_t position = 0; position < choices->size(); ++position) {
            const Json& choice = (*choices)[position];
            const bool first = position == 0; // more than one choice fails, but all must be well formed
            if (!choice.is_object())
                return ClientError::invalidResponse();
            const Json* delta = nullptr;
            const std::string* finishReason = nullptr;
            if (!optionalMember(choice, "delta", &Json::is_object, delta)
                || !optionalString(choice, "finish_reason", finishReason))
                return ClientError::invalidResponse();
            // Only the first choice is kept. The rest are checked for form alone, since the test
            // of their count comes later and does not apply to billing records or after an error
            // object.
            if (first) {
                chunk.hasDelta = delta != nullptr;
                chunk.finishReason = finishReason;
            }
            if (!delta)
                continue;
            if (!rejectUnknownFields(*delta, {"role", "content", "tool_calls"}))
                return ClientError::invalidResponse();
            const std::string* role = nullptr;
            const std::string* content = nullptr;
            const Json* toolCalls = nullptr;
            if (!optionalString(*delta, "role", role) || (role && *role != "assistant")
                || !optionalString(*delta, "content", content)
                || !optionalMember(*delta, "tool_calls", &Json::is_array, toolCalls))
                return ClientError::invalidResponse();
            if (first)
                chunk.content = content;
            if (!toolCalls)
                continue;
            for (const Json& call : *toolCalls) {
                if (!rejectUnknownFields(call, {"index", "id", "type", "function"}))
                    return ClientError::invalidResponse();
                CallDelta callDelta;
                const Json* index = nullptr;
                const Json* function = nullptr;
                // optionalMember accepts an absent member, hence the extra test: without an index
                // nothing says which call the piece belongs to.
                if (!optionalMember(call, "index", &Json::is_number, index) || !index)
                    return ClientError::invalidResponse();
                auto indexValue = readInt64(*index, "index");
                if (!indexValue)
                    return ClientError::invalidResponse();
                callDelta.index = *indexValue;
                if (!optionalString(call, "id", callDelta.id) || !optionalString(call, "type", callDelta.type)
                    || !optionalMember(call, "function", &Json::is_object, function))
                    return ClientError::invalidResponse();
                if (function) {
                    if (!rejectUnknownFields(*function, {"name", "arguments"})
                        || !optionalString(*function, "name", callDelta.name)
                        || !optionalString(*function, "arguments", callDelta.arguments))
                        return ClientError::invalidResponse();
                }
                if (first)
                    m_callDeltas.push_back(callDelta);
            }
        }
    }
    if (const auto it = json.find("usage"); it != json.end() && !it->is_null()) {
        auto usage = TokenUsage::fromJson(*it);
        if (!usage)
            return ClientError::invalidResponse();
        chunk.usage = *usage;
    }

    // Comes before the tests of m_streamError and the choice count, so a billing record is
    // delivered even after an error object.
    if (chunk.isBilling) {
        // The record's own decoding failure passes on unchanged; its choices and usage are not used.
        QM_TRY(auto billing, BillingUsage::fromJson(json));
        m_batch.push_back(ChatStreamEvent::billing(std::move(billing)));
        return {};
    }
    // After an error object no more text, calls or finish reasons go out, only token counts.
    if (m_streamError) {
        if (chunk.usage)
            m_batch.push_back(ChatStreamEvent::usage(*chunk.usage));
        return {};
    }
    // No choices at all is allowed, as in a chunk that carries only usage.
    if (chunk.choiceCount > 1)
        return ClientError::invalidResponse();
    // Empty content is skipped before the order check, so a chunk with "" after the finish reason
    // does not fail.
    if (chunk.content && !chunk.content->empty()) {
        if (m_finishReason)
            return ClientError::invalidResponse();
        m_batch.push_back(ChatStreamEvent::text(*chunk.content));
    }
    // Applied before this chunk's finish reason is stored, so one chunk may carry both the last
    // piece of a call and the reason.
    for (const CallDelta& delta : m_callDeltas)
        QM_CHECK(applyCallDelta(delta));
    if (chunk.finishReason) {
        // A second finish reason fails even if it repeats the first.
        if (m_finishReason)
            return ClientError::invalidResponse();
        m_finishReason = *chunk.finishReason;
        m_batch.push_back(ChatStreamEvent::finish(*chunk.finishReason));
    }
    if (chunk.usage)
        m_batch.push_back(ChatStreamEvent::usage(*chunk.usage));
    return {};
}

// Merges one piece into the slot its index selects. Names and arguments are joined in order of
// arrival: argument pieces {"a and ":1} become {"a":1}. A failure can leave the slot half changed,
// but decode then ends the decoder and the slot is not used again.
Result<void> ChatStreamDecoder::applyCallDelta(const CallDelta& delta)
{
    if (m_finishReason)
        return ClientError::invalidResponse();
    // Must precede the cast below, which would turn a negative index into a huge one.
    if (delta.index < 0 || delta.index >= maxToolCalls)
        return ClientError::invalidResponse();
    Fragment& fragment = m_calls[static_cast<std::size_t>(delta.index)];
    fragment.present = true;
    // An id or type is given once per call; an empty one leaves the call open for a later one.
    if (delta.id) {
        if (!fragment.id.empty())
            return ClientError::invalidResponse();
        fragment.id = *delta.id;
    }
    if (delta.type) {
        if (!fragment.type.empty())
            return ClientError::invalidResponse();
        fragment.type = *delta.type;
    }
    if (delta.name)
        fragment.name += *delta.name;
    if (delta.arguments) {
        fragment.arguments += *delta.arguments;
        m_argumentBytes += static_cast<std::int64_t>(delta.arguments->size());
    }
    // The sum over all calls has its own limit: four calls with 40,000 argument bytes each stay
    // under 65,536, but together they reach 160,000, above 131,072.
    if (static_cast<std::int64_t>(fragment.arguments.size()) > maxCallArgumentBytes
        || m_argumentBytes > maxArgumentBytes || fragment.name.size() > maxNameBytes
        || fragment.id.size() > maxCallIdBytes)
        return streamTooLarge();
    return {};
}

Result<void> ChatStreamDecoder::endMarker()
{
    // The service's error outranks whatever was gathered: collected calls are dropped, and decode
    // records the error, so finish returns it too.
    if (m_streamError) {
        m_isDone = true;
        return *m_streamError;
    }
    if (!hasCalls()) {
        // An absent reason compares unequal, so a stream without calls may end without one;
        // announcing tool calls and sending none is refused.
        if (m_finishReason == toolCallsReason)
            return ClientError::invalidResponse();
        m_isDone = true;
        m_batch.push_back(ChatStreamEvent::done());
        return {};
    }
    // An absent reason differs as well, so calls that were never closed by tool_calls count as an
    // incomplete stream.
    if (m_finishReason != toolCallsReason)
        return incompleteStream();

    std::vector<ToolCall> calls;
    for (std::size_t index = 0; index < m_calls.size(); ++index) {
        Fragment& fragment = m_calls[index];
        if (!fragment.present)
            continue;
        // Calls are added in slot order, so their count equals the slot number unless one was
        // skipped. With indices 0 and 2, calls holds one entry when index is 2.
        if (calls.size() != index) // a gap before this index
            return ClientError::invalidResponse();
        if (fragment.id.empty() || fragment.id.size() > maxCallIdBytes || fragment.type != "function")
            return ClientError::invalidResponse();
        // The first point at which the joined arguments are complete and can be parsed.
        ToolCall call(fragment.id, fragment.name, fragment.arguments);
        // Only success matters; the operation is parsed again when the call runs.
        QM_CHECK(ToolOperation::parse(call));
        calls.push_back(std::move(call));
    }
    // Compares each pair once, at most six for four calls. A result names its call by id, so a
    // shared id would be ambiguous.
    for (std::size_t i = 0; i < calls.size(); ++i)
        for (std::size_t j = i + 1; j < calls.size(); ++j)
            if (calls[i].id == calls[j].id)
                return ClientError::invalidResponse();

    // The flags change only after all calls have passed, and the calls are queued ahead of done.
    m_isDone = true;
    m_emittedCalls = true;
    m_batch.push_back(ChatStreamEvent::toolCalls(std::move(calls)));
    m_batch.push_back(ChatStreamEvent::done());
    return {};
}

} // namespace qm
