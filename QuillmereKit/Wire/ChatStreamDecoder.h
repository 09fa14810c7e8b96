#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ChatStreamEvent.h"
#include "QuillmereKit/Wire/SSEParser.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Decodes one inference round's chat stream (chat-completion chunks, the service's billing record,
// its error objects and the "[DONE]" end marker) into ChatStreamEvents, and refuses every stream that
// breaks the rules, so what reaches the chat turn is always well formed: one choice, text and tool
// calls only before the finish reason, at most four tool calls with contiguous indices, unique ids and
// bounded sizes, each of them a valid ToolOperation.
//
// Feed it the response body read by read (`feed`), or parsed events one by one (`decode`). Each
// server-sent event is decoded whole before any of its events reach the sink, and the sink sees
// them at once, in order. A failure (of the stream or of the sink) ends the decoder: every later call
// returns the same failure.
class ChatStreamDecoder {
public:
    static constexpr int maxToolCalls = 4;                        // indices 0 to 3
    static constexpr std::int64_t maxCallArgumentBytes = 65'536;  // one call's arguments
    static constexpr std::int64_t maxArgumentBytes = 131'072;     // all arguments of the stream
    static constexpr std::size_t maxNameBytes = 64;
    static constexpr std::size_t maxCallIdBytes = 256;

    // Receives each decoded event; a failure stops the stream and is returned unchanged.
    using EventSink = std::function<Result<void>(const ChatStreamEvent&)>;

    explicit ChatStreamDecoder(std::int64_t maxEventBytes = SSEParser::streamMaxEventBytes,
                               std::int64_t maxTotalBytes = SSEParser::streamMaxTotalBytes);

    // "[DONE]" was accepted: the round is complete and nothing more is read.
    bool isDone() const { return m_isDone; }

    // The next bytes of the response body. Bytes after the end marker are never examined.
    Result<void> feed(std::string_view bytes, const EventSink& onEvent);
    // One event that an SSEParser completed.
    Result<void> decode(const SSEEvent& event, const EventSink& onEvent);
    // The body has ended (or the round is done): fails with the error object the service sent, or
    // ClientError::Code::incompleteStream when "[DONE]" never came or its tool calls were not handed out.
    Result<void> finish();

private:
    struct Fragment {
        bool present = false;
        std::string id;
        std::string type;
        std::string name;
        std::string arguments;
    };
    struct CallDelta {
        std::int64_t index = 0;
        const std::string* id = nullptr;
        const std::string* type = nullptr;
        const std::string* name = nullptr;
        const std::string* arguments = nullptr;
    };

    Result<void> decodeEvent(const SSEEvent& event);
    Result<void> applyCallDelta(const CallDelta& delta);
    Result<void> endMarker();
    bool hasCalls() const;
    Error fail(Error error);

    SSEParser m_parser;
    bool m_isDone = false;
    std::array<Fragment, maxToolCalls> m_calls;
    std::optional<std::string> m_finishReason;
    bool m_emittedCalls = false;
    std::int64_t m_argumentBytes = 0;
    std::optional<APIError> m_streamError;
    std::optional<Error> m_failure;
    std::vector<ChatStreamEvent> m_batch;   // events of the server-sent event being decoded
    std::vector<CallDelta> m_callDeltas;    // reused between chunks
};

} // namespace qm
