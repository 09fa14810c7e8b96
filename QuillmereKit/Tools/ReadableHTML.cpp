#include "QuillmereKit/Tools/ReadableHTML.h"

#include "QuillmereKit/Support/Utf8.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qm {

namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr std::array<std::string_view, 10> droppedElements = {
    "script", "style", "nav", "header", "footer", "aside", "noscript", "svg", "template", "head",
};

// In the order of the pattern's alternation, h[1-6] spelled out.
constexpr std::array<std::string_view, 14> blockEnds = {
    "p", "div", "section", "article", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr", "pre", "blockquote",
};

struct NamedReference {
    std::string_view name;
    std::string_view text;
};
constexpr std::array<NamedReference, 14> namedReferences = {{
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", " "},
    {"ndash", "\xE2\x80\x93"},
    {"mdash", "\xE2\x80\x94"},
    {"lsquo", "\xE2\x80\x98"},
    {"rsquo", "\xE2\x80\x99"},
    {"ldquo", "\xE2\x80\x9C"},
    {"rdquo", "\xE2\x80\x9D"},
    {"hellip", "\xE2\x80\xA6"},
    {"copy", "\xC2\xA9"},
}};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A word character for the pattern's \b: letters, digits, "_", and (as the start of a non-ASCII
// character) any byte above 0x7F.
bool isWordByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
        || byte == '_' || byte >= 0x80;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `name` (lower case) at `at`, in any ASCII case.
bool nameAt(std::string_view text, std::size_t at, std::string_view name)
{
    if (at > text.size() || text.size() - at < name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(text[at + i]) != name[i])
            return false;
    }
    return true;
}

bool boundaryAt(std::string_view text, std::size_t at)
{
    return at >= text.size() || !isWordByte(text[at]);
}

// The first ">" at or after a position, for positions that only grow: each byte is looked at once.
class NextGreater {
public:
    explicit NextGreater(std::string_view text) : m_text(text) {}
    std::size_t from(std::size_t position)
    {
        if (!m_known || (m_found != npos && m_found < position)) {
            m_found = m_text.find('>', position);
            m_known = true;
        }
        return m_found;
    }

private:
    std::string_view m_text;
    std::size_t m_found = npos;
    bool m_known = false;
};

// "<!--[\s\S]*?(?:-->|\z)" removed.
std::string withoutComments(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    std::size_t copied = 0;
    while (true) {
        const std::size_t open = in.find("<!--", copied);
        if (open == npos)
            break;
        out.append(in.substr(copied, open - copied));
        const std::size_t close = in.find("-->", open + 4);
        copied = close == npos ? in.size() : close + 3;
    }
    out.append(in.substr(copied));
    return out;
}

// The end of "\s*>" at `at` (right after a closing tag's name), or npos when the tag does not end there.
std::size_t closingTagRest(std::string_view in, std::size_t at)
{
    while (at < in.size() && isSpace(in[at]))
        ++at;
    return at < in.size() && in[at] == '>' ? at + 1 : npos;
}

// The end of "</name\s*>" searched from `from`, or the end of the text when there is none.
std::size_t closingTagEnd(std::string_view in, std::size_t from, std::string_view name)
{
    for (std::size_t position = from;;) {
        const std::size_t candidate = in.find("</", position);
        if (candidate == npos)
            return in.size();
        if (nameAt(in, candidate + 2, name)) {
            if (const std::size_t end = closingTagRest(in, candidate + 2 + name.size()); end != npos)
                return end;
        }
        position = candidate + 2;
    }
}

// What a tag pass's `match` answers besides the end of the span it replaces.
constexpr std::size_t noMatch = npos;
constexpr std::size_t noLaterMatch = npos - 1; // no "<" further on can match either

// One pass over the text: each "<" where `match` (given its position) finds a span is replaced,
// up to the span's end, by `replacement`. The scan goes on after a replaced span, so it is linear
// as long as `match` is.
template <class Match>
std::string replacingTags(std::string_view in, char replacement, Match match)
{
    std::string out;
    out.reserve(in.size());
    std::size_t copied = 0;
    std::size_t position = 0;
    while (true) {
        const std::size_t open = in.find('<', position);
        if (open == npos)
            break;
        const std::size_t end = match(open);
        if (end == noLaterMatch)
            break;
        if (end == noMatch) {
            position = open + 1;
            continue;
        }
        out.append(in.substr(copied, open - copied));
        out.push_back(replacement);
        copied = position = end;
    }
    out.append(in.substr(copied));
    return out;
}

// "<name\b[^>]*>.*?(?:</name\s*>|\z)" replaced by one space.
std::string withoutElement(std::string_view in, std::string_view name)
{
    NextGreater greater(in);
    return replacingTags(in, ' ', [&](std::size_t open) {
        const std::size_t afterName = open + 1 + name.size();
        if (!nameAt(in, open + 1, name) || !boundaryAt(in, afterName))
            return noMatch;
        const std::size_t tagEnd = greater.from(afterName);
        if (tagEnd == npos)
            return noLaterMatch; // no ">" further on: no later element can open either
        return closingTagEnd(in, tagEnd + 1, name);
    });
}

// "<(?:br|hr)\b[^>]*>|</(?:p|div|section|article|h[1-6]|li|tr|pre|blockquote)\s*>" replaced by a line
// feed.
std::string withLineBreaks(std::string_view in)
{
    NextGreater greater(in);
    return replacingTags(in, '\n', [&](std::size_t open) {
        if ((nameAt(in, open + 1, "br") || nameAt(in, open + 1, "hr")) && boundaryAt(in, open + 3)) {
            const std::size_t tagEnd = greater.from(open + 3);
            return tagEnd == npos ? noMatch : tagEnd + 1;
        }
        if (open + 1 < in.size() && in[open + 1] == '/') {
            for (std::string_view name : blockEnds) {
                if (!nameAt(in, open + 2, name))
                    continue;
                if (const std::size_t end = closingTagRest(in, open + 2 + name.size()); end != npos)
                    return end;
            }
        }
        return noMatch;
    });
}

// "<[^>]+>" replaced by one space.
std::string withoutTags(std::string_view in)
{
    NextGreater greater(in);
    return replacingTags(in, ' ', [&](std::size_t open) {
        if (open + 1 >= in.size())
            return noLaterMatch;
        if (in[open + 1] == '>')
            return noMatch;
        const std::size_t close = greater.from(open + 1);
        return close == npos ? noLaterMatch : close + 1;
    });
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
bool isLetter(char c) { return lower(c) >= 'a' && lower(c) <= 'z'; }

std::optional<char32_t> codePoint(std::string_view digits, unsigned base)
{
    std::uint32_t value = 0;
    for (char c : digits) {
        const unsigned digit = isDecimal(c) ? unsigned(c - '0') : unsigned(lower(c) - 'a' + 10);
        if (value > (UINT32_MAX - digit) / base)
            return std::nullopt; // does not fit 32 bits
        value = value * base + digit;
    }
    if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return char32_t(value);
}

// "&(#(?:[xX][0-9a-fA-F]+|[0-9]+)|[a-zA-Z]+);" decoded in one left-to-right scan; a reference that
// names nothing known stays as it stood, and a replacement is never scanned again.
std::string withReferencesDecoded(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    std::size_t copied = 0;
    std::size_t position = 0;
    while (true) {
        const std::size_t amp = in.find('&', position);
        if (amp == npos)
            break;
        std::size_t end = amp + 1;
        std::optional<std::string> replacement;
        bool matched = false;
        if (end < in.size() && in[end] == '#') {
            std::size_t start = end + 1;
            unsigned base = 10;
            if (start < in.size() && (in[start] == 'x' || in[start] == 'X')) {
                base = 16;
                ++start;
            }
            std::size_t stop = start;
            while (stop < in.size() && (base == 16 ? isHex(in[stop]) : isDecimal(in[stop])))
                ++stop;
            if (stop > start && stop < in.size() && in[stop] == ';') {
                matched = true;
                end = stop + 1;
                if (const auto value = codePoint(in.substr(start, stop - start), base)) {
                    replacement.emplace();
                    utf8::append(*replacement, *value);
                }
            }
        } else {
            std::size_t stop = end;
            while (stop < in.size() && isLetter(in[stop]))
                ++stop;
            if (stop > end && stop < in.size() && in[stop] == ';') {
                matched = true;
                const std::string_view name = in.substr(end, stop - end);
                end = stop + 1;
                for (const auto& reference : namedReferences) {
                    if (reference.name == name) {
                        replacement.emplace(reference.text);
                        break;
                    }
                }
            }
        }
        if (!matched) {
            position = amp + 1;
            continue;
        }
        if (replacement) {
            out.append(in.substr(copied, amp - copied));
            out.append(*replacement);
            copied = end;
        }
        position = end;
    }
    out.append(in.substr(copied));
    return out;
}

bool isLineBreak(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Lines trimmed, white space collapsed to single spaces, empty lines dropped, lines joined by a
// blank line.
std::string collapsedWhiteSpace(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    bool lineHasText = false;
    bool pendingSpace = false;
    for (std::size_t at = 0; at < in.size();) {
        // An invalid byte counts as one ordinary character.
        std::size_t next = at;
        const std::optional<char32_t> value = utf8::decodeAt(in, next);
        const std::size_t length = value ? next - at : 1;
        if (value && isLineBreak(*value)) {
            lineHasText = false;
            pendingSpace = false;
        } else if (value && utf8::isWhiteSpaceOrNewline(*value)) {
            pendingSpace = lineHasText;
        } else {
            if (!lineHasText && !out.empty())
                out.append("\n\n");
            else if (pendingSpace)
                out.push_back(' ');
            pendingSpace = false;
            lineHasText = true;
            out.append(in.substr(at, length));
        }
        at += length;
    }
    return out;
}

} // namespace

std::string ReadableHTML::text(std::string_view html)
{
    std::string text = withoutComments(html);
    for (std::string_view name : droppedElements)
        text = withoutElement(text, name);
    text = withLineBreaks(text);
    text = withoutTags(text);
    text = withReferencesDecoded(text);
    return collapsedWhiteSpace(text);
}

} // namespace qm
