#include "QuillmereKit/Wire/ToolText.h"

#include "QuillmereKit/Support/Utf8.h"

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

} // namespace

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
