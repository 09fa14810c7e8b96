#include "QuillmereKit/Wire/SSEParser.h"

#include "QuillmereKit/Service/ClientError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <cstring>

namespace qm {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The first CR or LF in [begin, end), or end.
const char* findLineBreak(const char* begin, const char* end)
{
    const auto length = static_cast<std::size_t>(end - begin);
    const void* lf = std::memchr(begin, '\n', length);
    const char* limit = lf ? static_cast<const char*>(lf) : end;
    const void* cr = std::memchr(begin, '\r', static_cast<std::size_t>(limit - begin));
    return cr ? static_cast<const char*>(cr) : limit;
}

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
        const char* lineBreak = findLineBreak(p, end);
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
