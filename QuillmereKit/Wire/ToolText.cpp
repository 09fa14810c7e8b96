#include "QuillmereKit/Wire/ToolText.h"

#include "QuillmereKit/Support/Utf8.h"

#include <cctype>

namespace qm::ToolText {

namespace {

// One code point of valid UTF-8 at `i`, which it moves past.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k)
        value = (value << 6) | (byte(i + k) & 0x3F);
    i += length;
    return value;
}

bool isDropped(char32_t c)
{
    if (c == U'\t' || c == U'\n')
        return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr char32_t markerOpening = 0x27E8; // ⟨

void appendMarker(std::string& out, char32_t c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\u27E8U+";
    const int width = c > 0xFFFF ? 6 : 4;
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out += digits[(c >> shift) & 0xF];
    out += "\u27E9";
}

} // namespace

bool isHidden(char32_t c, LineBreaks lineBreaks)
{
    if (c == U'\t' || c == U'\n')
        return lineBreaks == LineBreaks::marked;
    return c == 0x1B || isDropped(c) || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F)
        || c == 0x2028 || c == 0x2029 || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

Marked marked(std::string_view input, LineBreaks lineBreaks)
{
    std::string repairedText;
    if (!utf8::isValid(input)) {
        repairedText = utf8::repaired(input);
        input = repairedText;
    }
    Marked result;
    result.text.reserve(input.size());
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(input, i);
        if (isHidden(c, lineBreaks)) {
            appendMarker(result.text, c);
            ++result.hidden;
        } else if (c == markerOpening) {
            appendMarker(result.text, c);
        } else {
            result.text.append(input.substr(start, i - start));
        }
    }
    return result;
}

std::string unmarked(std::string_view text)
{
    static constexpr std::string_view opening = "\u27E8U+";
    static constexpr std::string_view closing = "\u27E9";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i, opening.size()) == opening) {
            std::size_t k = i + opening.size();
            char32_t value = 0;
            std::size_t digits = 0;
            while (k < text.size() && digits < 6 && std::isxdigit(static_cast<unsigned char>(text[k]))) {
                const char d = text[k];
                value = value * 16 + static_cast<char32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                ++digits;
                ++k;
            }
            if ((digits == 4 || digits == 6) && text.substr(k, closing.size()) == closing && value <= 0x10FFFF
                && !(value >= 0xD800 && value <= 0xDFFF)) {
                utf8::append(out, value);
                i = k + closing.size();
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

std::string escaped(std::string_view input)
{
    std::string repairedText;
    if (!utf8::isValid(input)) {
        repairedText = utf8::repaired(input);
        input = repairedText;
    }
    std::string out;
    out.reserve(input.size());
    bool inEscape = false;
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(input, i);
        if (c == 0x1B) {
            inEscape = true;
            continue;
        }
        if (inEscape) {
            if (c >= 0x40 && c <= 0x7E && c != U'[')
                inEscape = false;
            continue;
        }
        if (isDropped(c))
            continue;
        out.append(input.substr(start, i - start));
    }
    return out;
}

} // namespace qm::ToolText
