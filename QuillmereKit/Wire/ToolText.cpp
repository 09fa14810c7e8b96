#include "QuillmereKit/Wire/ToolText.h"

#include "QuillmereKit/Support/Utf8.h"

#include <QChar>

#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <memory>
#include <vector>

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

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Every character that draws nothing or only blank space, sorted: Unicode 15.0's
// Default_Ignorable_Code_Point (DerivedCoreProperties.txt: joiners, soft hyphen, variation selectors,
// Hangul fillers, tags, and the unassigned code points kept for more of them), the general
// categories Cc, Cf, Zs but U+0020, Zl and Zp (UnicodeData.txt), and four of no such class that draw
// nothing: the braille blank U+2800, the Khitan filler U+16FE4, the musical null notehead U+1D159 and
// the object replacement character U+FFFC, whose place Qt's text layout leaves empty. Tab and line
// feed are decided by LineBreaks before this table is read.
constexpr CodeRange hiddenRanges[] = {
    {0x0000, 0x0008},   {0x000B, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},
    {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFC},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x16FE4, 0x16FE4}, {0x1BCA0, 0x1BCA3},
    {0x1D159, 0x1D159}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// The marker's ⟨ and the brackets drawn like its ⟨ ⟩: the CJK and technical angle brackets and the
// ornamental, heavy and curved ones. Its own ⟩ stays: without an opening no marker can be forged.
constexpr char32_t markerLookalikes[] = {0x2329, 0x232A, 0x276C, 0x276D, 0x2770, 0x2771, 0x27E8, 0x29FC, 0x29FD, 0x3008, 0x3009};

bool isMarkerLookalike(char32_t c)
{
    return std::find(std::begin(markerLookalikes), std::end(markerLookalikes), c) != std::end(markerLookalikes);
}

void appendMarker(std::string& out, char32_t c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\u27E8U+";
    const int width = c > 0xFFFF ? 6 : 4;
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
        out += digits[(c >> shift) & 0xF];
    out += "\u27E9";
}

// The code points of a text's confusables skeleton (UTS #39) under `checker`; empty when ICU fails.
std::u32string skeletonOf(const USpoofChecker* checker, std::u16string_view text)
{
    std::array<UChar, 128> buffer{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uspoof_getSkeleton(checker, 0, text.data(), static_cast<int32_t>(text.size()),
                                              buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    if (U_FAILURE(status))
        return {};
    std::u32string out;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(buffer.data(), i, length, c);
        out += static_cast<char32_t>(c);
    }
    return out;
}

bool isLetterOrDigit(char32_t c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// Every code point `isLookalike` holds, sorted, read from ICU's data.
std::vector<char32_t> lookalikeTable()
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(uspoof_open(&status), &uspoof_close);
    std::vector<char32_t> table;
    // Without the spoof checker's data nothing is known to read as itself: everything but ASCII is marked.
    const bool known = checker && U_SUCCESS(status);
    // What the ASCII characters of paths and commands read as: their own skeletons' characters. The
    // bar's is the letter "l", the double quote's two apostrophes, the backtick's one.
    std::u32string syntax;
    if (known) {
        for (const char ascii : std::string_view("/\\.-~<>|&;$*?'\"` ")) {
            const char16_t unit = static_cast<char16_t>(ascii);
            for (const char32_t c : skeletonOf(checker.get(), std::u16string_view(&unit, 1)))
                if (syntax.find(c) == std::u32string::npos)
                    syntax += c;
        }
    }
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        const auto type = u_charType(static_cast<UChar32>(c));
        if (type == U_UNASSIGNED || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR)
            continue;
        if (!known || u_getCombiningClass(static_cast<UChar32>(c)) == 1) {
            table.push_back(c);
            continue;
        }
        std::array<char16_t, 2> units{};
        int32_t size = 0;
        U16_APPEND_UNSAFE(units.data(), size, static_cast<UChar32>(c));
        const std::u32string skeleton = skeletonOf(checker.get(), std::u16string_view(units.data(), size_t(size)));
        const bool letterOrDigit = isLetterOrDigit(c);
        bool readsAsSyntax = skeleton.empty();
        bool readsAsWord = false;
        for (const char32_t s : skeleton) {
            const bool word = isLetterOrDigit(s);
            if (syntax.find(s) != std::u32string::npos && !(word && letterOrDigit))
                readsAsSyntax = true;
            else if (word)
                readsAsWord = true;
        }
        const bool letter = (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
        if (readsAsSyntax && !(letter && readsAsWord))
            table.push_back(c);
    }
    return table;
}

bool isStackingMark(char32_t c)
{
    return c >= 0x80 && (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

bool isRightToLeft(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
        return true;
    default:
        return false;
    }
}

} // namespace

bool isLookalike(char32_t c)
{
    if (c < 0x80)
        return false;
    static const std::vector<char32_t> table = lookalikeTable();
    return std::binary_search(table.begin(), table.end(), c);
}

bool isHidden(char32_t c, LineBreaks lineBreaks)
{
    if (c == U'\t' || c == U'\n')
        return lineBreaks == LineBreaks::marked;
    if (c < 0x7F)
        return c < 0x20;
    const auto* after = std::upper_bound(std::begin(hiddenRanges), std::end(hiddenRanges), c,
                                         [](char32_t value, const CodeRange& range) { return value < range.first; });
    return after != std::begin(hiddenRanges) && c <= std::prev(after)->last;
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
    std::size_t marks = 0; // nonspacing and enclosing marks in a row so far
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(input, i);
        marks = isStackingMark(c) ? marks + 1 : 0;
        if (isHidden(c, lineBreaks)) {
            appendMarker(result.text, c);
            ++result.hidden;
        } else if (isMarkerLookalike(c) || isLookalike(c) || marks > stackedMarksShown) {
            appendMarker(result.text, c);
        } else {
            result.text.append(input.substr(start, i - start));
        }
    }
    return result;
}

std::string inRunOrder(std::string_view text)
{
    static constexpr std::string_view opening = "\u200E\u202D";
    static constexpr std::string_view closing = "\u202C";
    std::string out;
    out.reserve(text.size());
    std::size_t lineStart = 0;
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        const std::string repairedLine = utf8::isValid(line) ? std::string() : utf8::repaired(line);
        const std::string_view valid = repairedLine.empty() ? line : std::string_view(repairedLine);
        bool reordered = false;
        for (std::size_t i = 0; i < valid.size() && !reordered;) {
            if (static_cast<unsigned char>(valid[i]) < 0x80)
                ++i;
            else
                reordered = isRightToLeft(nextCodePoint(valid, i));
        }
        if (reordered) {
            out += opening;
            out += valid;
            out += closing;
        } else {
            out += valid;
        }
        if (lineEnd == text.size())
            break;
        out += '\n';
        lineStart = lineEnd + 1;
    }
    return out;
}

std::string unmarked(std::string_view text)
{
    static constexpr std::string_view opening = "\u27E8U+";
    static constexpr std::string_view closing = "\u27E9";
    static constexpr std::string_view runOrder[] = {"\u200E", "\u202D", "\u202C"};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto* added = std::find_if(std::begin(runOrder), std::end(runOrder),
                                             [&](std::string_view c) { return text.substr(i, c.size()) == c; });
            added != std::end(runOrder)) {
            i += added->size();
            continue;
        }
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
