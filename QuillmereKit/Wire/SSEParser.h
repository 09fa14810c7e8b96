#pragma once

#include "QuillmereKit/Support/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// One server-sent event: the last "event" name, if any, and the "data" values joined with "\n".
struct SSEEvent {
    std::optional<std::string> event;
    std::string data;

    bool operator==(const SSEEvent&) const = default;
};

// Turns a "text/event-stream" body into events as its bytes arrive, in reads of any size: the
// result never depends on where the body was split (a CR that ends one read and an LF that begins
// the next are one line break). Keeps only "data" and "event" fields, refuses lines that are not
// strict UTF-8 and enforces both byte limits as the bytes arrive, so memory stays bounded by
// `maxEventBytes` whatever the server sends.
class SSEParser {
public:
    // What the chat stream allows: 1 MiB per event (counted up to its closing blank line) and
    // 32 MiB per body.
    static constexpr std::int64_t streamMaxEventBytes = 1'048'576;
    static constexpr std::int64_t streamMaxTotalBytes = 33'554'432;

    enum class Next { proceed, stop };
    // Receives each completed event. The reference is valid only during the call. A failure ends
    // the parse with that failure; `stop` ends it without one.
    using EventSink = std::function<Result<Next>(const SSEEvent&)>;

    SSEParser(std::int64_t maxEventBytes = streamMaxEventBytes, std::int64_t maxTotalBytes = streamMaxTotalBytes);

    // Parses the next bytes of the body and hands every event they complete to `onEvent`, in order.
    // Fails with ClientError::Code::streamTooLarge past a limit (the offending byte is never stored) or
    // ClientError::Code::invalidResponse for a line that is not UTF-8, or with the sink's failure. After
    // a failure or a stop, the parser is spent: every later call returns the same outcome without
    // looking at its bytes.
    Result<void> feed(std::string_view bytes, const EventSink& onEvent);

    // The body has ended. An unfinished line and an event that no blank line closed are dropped
    // without an event (the stream decoder reports such an end); returns an earlier failure, if any.
    Result<void> finish();

    std::int64_t totalBytes() const { return m_totalBytes; }

private:
    Result<void> consumeLine(std::string_view line, const EventSink& onEvent);

    std::string m_line;       // a line still waiting for its line break, without it
    SSEEvent m_pending;       // the event being assembled; its buffers are reused between events
    bool m_hasData = false;   // at least one "data" field arrived for `m_pending`
    bool m_skipLF = false;    // the previous byte was a CR: an LF right after it is the same break
    bool m_firstLine = true;  // only the body's first line may start with a byte-order mark
    bool m_stopped = false;
    std::optional<Error> m_failure;
    std::int64_t m_eventBytes = 0;
    std::int64_t m_totalBytes = 0;
    std::int64_t m_maxEventBytes;
    std::int64_t m_maxTotalBytes;
};

} // namespace qm
