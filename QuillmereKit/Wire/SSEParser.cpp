#include "QuillmereKit/Wire/SSEParser.h"

#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Finds line breaks in one read. Remembers the next CR and the next LF it found, so each byte is
// searched at most once per kind, whichever way the lines end (searching the whole rest of the
// read for an LF at every CR-terminated line would be quadratic).
class LineBreaks {
public:
    explicit LineBreaks(const char* end) : m_end(end) {}

    // The first CR or LF in [from, end), or end.
    const char* next(const char* from)
    {
        if (!m_lf || m_lf < from)
            m_lf = find(from, '\n');
        if (!m_cr || m_cr < from)
            m_cr = find(from, '\r');
        return std::min(m_lf, m_cr);
    }

private:
    const char* find(const char* from, char byte) const
    {
        const void* found = std::memchr(from, byte, static_cast<std::size_t>(m_end - from));
        return found ? static_cast<const char*>(found) : m_end;
    }

    const char* m_end;
    const char* m_lf = nullptr; // none searched yet
    const char* m_cr = nullptr;
};

} // namespace

SSEParser::SSEParser(std::int64_t maxEventBytes, std::int64_t maxTotalBytes)
    : m_maxEventBytes(maxEventBytes)
    , m_maxTotalBytes(maxTotalBytes)
{
}

Result<void> SSEParser::feed(std::string_view bytes, const EventSink& onEvent)
{
    if (m_failure)
        return *m_failure;
    if (m_stopped)
        return {};
    const auto fail = [this](Error error) -> Result<void> {
        m_failure = error;
        return error;
    };

    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    LineBreaks lineBreaks(end);
    while (p < end) {
        if (m_skipLF) {
            m_skipLF = false;
            if (*p == '\n') {
                // Completes the CR's line break: counts toward the body, not toward the event.
                if (++m_totalBytes > m_maxTotalBytes)
                    return fail(ClientError(ClientError::Code::streamTooLarge));
                ++p;
                continue;
            }
        }
        // Bytes up to the next line break are counted in one step; every limit is monotonic and
        // both give the same error, so this equals counting them one at a time.
        const char* lineBreak = lineBreaks.next(p);
        const bool hasBreak = lineBreak != end;
        const std::int64_t counted = (lineBreak - p) + (hasBreak ? 1 : 0);
        if (counted > m_maxTotalBytes - m_totalBytes || counted > m_maxEventBytes - m_eventBytes)
            return fail(ClientError(ClientError::Code::streamTooLarge));
        m_totalBytes += counted;
        m_eventBytes += counted;

        if (!hasBreak) {
            m_line.append(p, end);
            break;
        }
        m_skipLF = *lineBreak == '\r';
        std::string_view line(p, static_cast<std::size_t>(lineBreak - p));
        if (!m_line.empty()) {
            m_line.append(line);
            line = m_line;
        }
        p = lineBreak + 1;
        auto consumed = consumeLine(line, onEvent);
        m_line.clear();
        if (!consumed)
            return fail(consumed.error());
        if (m_stopped)
            return {};
    }
    return {};
}

Result<void> SSEParser::finish()
{
    if (m_failure)
        return *m_failure;
    m_line.clear();
    m_pending.data.clear();
    m_pending.event.reset();
    m_hasData = false;
    return {};
}

Result<void> SSEParser::consumeLine(std::string_view line, const EventSink& onEvent)
{
    // Decoding comes first, so an invalid comment line fails too.
    if (!utf8::isValid(line))
        return ClientError(ClientError::Code::invalidResponse);
    if (m_firstLine) {
        m_firstLine = false;
        if (line.starts_with(byteOrderMark))
            line.remove_prefix(byteOrderMark.size());
    }

    if (line.empty()) {
        m_eventBytes = 0;
        if (!m_hasData) {
            m_pending.event.reset();
            return {};
        }
        auto next = onEvent(m_pending);
        m_pending.data.clear();
        m_pending.event.reset();
        m_hasData = false;
        if (!next)
            return next.error();
        if (*next == Next::stop)
            m_stopped = true;
        return {};
    }

    if (line.front() == ':')
        return {}; // a comment
    std::string_view name = line;
    std::string_view value;
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (value.starts_with(' '))
            value.remove_prefix(1);
    }
    if (name == "data") {
        if (m_hasData)
            m_pending.data += '\n';
        m_pending.data.append(value);
        m_hasData = true;
    } else if (name == "event") {
        if (m_pending.event)
            m_pending.event->assign(value);
        else
            m_pending.event.emplace(value);
    }
    // "id", "retry" and unknown fields leave nothing behind.
    return {};
}

} // namespace qm
