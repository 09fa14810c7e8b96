// Feeds arbitrary bytes to ToolText::escaped and utf8::repaired, the cleaners of command output and
// page text. The output must be valid UTF-8 without escape, control or bidirectional characters, no
// longer than the repaired input, and cleaning it again must change nothing. The marked form must show
// no hidden character, nothing Unicode draws as blank, no bracket drawn like the marker's, no
// look-alike and no more marks in a row than it keeps, read back to the repaired input and count
// exactly the characters it marked. Laid out in run order, every line with a right-to-left character
// is held left to right, and it still reads back to the repaired input.

#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ToolText.h"

#include "fuzz/FuzzRequire.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qm;
using qm::fuzz::require;

namespace {

// Drawn as nothing or as blank space, by ICU's character classes and the default ignorables these do
// not cover: the control, format, space (but U+0020) and separator classes, Unicode's
// Other_Default_Ignorable_Code_Point and variation selectors, the braille blank and the object
// replacement character (Qt's layout leaves its place empty).
bool drawsNoInk(char32_t c)
{
    if ((U_GET_GC_MASK(c) & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0)
        return c != U' ';
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F)
        || c == 0x2065 || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0
        || (c >= 0xFFF0 && c <= 0xFFF8) || c == 0xFFFC || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool drawnLikeMarkerBracket(char32_t c)
{
    return c == 0x2329 || c == 0x232A || c == 0x276C || c == 0x276D || c == 0x3008 || c == 0x3009;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string repaired = utf8::repaired(input);
    require(utf8::isValid(repaired));
    if (utf8::isValid(input))
        require(repaired == input);
    require(utf8::repaired(repaired) == repaired);

    const std::string escaped = ToolText::escaped(input);
    require(escaped.size() <= repaired.size());
    const auto codePoints = utf8::decode(escaped);
    require(codePoints.has_value());
    for (const char32_t c : *codePoints) {
        require(c == U'\t' || c == U'\n' || (c >= 0x20 && c != 0x7F));
        require(!(c >= 0x80 && c <= 0x9F) && !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069));
    }
    require(ToolText::escaped(escaped) == escaped);

    // The marked form hides nothing, loses nothing, counts what it marked and stays within its bound.
    for (const auto lineBreaks : {ToolText::LineBreaks::kept, ToolText::LineBreaks::marked}) {
        const auto marked = ToolText::marked(input, lineBreaks);
        require(marked.text.size() <= 12 * repaired.size());
        const auto shown = utf8::decode(marked.text);
        require(shown.has_value());
        std::size_t marks = 0;
        for (std::size_t k = 0; k < shown->size(); ++k) {
            const char32_t c = (*shown)[k];
            require(!ToolText::isHidden(c, lineBreaks));
            require(!ToolText::isLookalike(c));
            marks = (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0 ? marks + 1 : 0;
            require(marks <= ToolText::stackedMarksShown);
            require(!drawsNoInk(c) || (lineBreaks == ToolText::LineBreaks::kept && (c == U'\t' || c == U'\n')));
            require(!drawnLikeMarkerBracket(c));
            // A "⟨" shown only ever opens a marker.
            require(c != 0x27E8 || (k + 2 < shown->size() && (*shown)[k + 1] == U'U' && (*shown)[k + 2] == U'+'));
        }
        require(ToolText::unmarked(marked.text) == repaired);
        std::size_t hidden = 0;
        const auto original = utf8::decode(repaired);
        for (const char32_t c : *original)
            hidden += ToolText::isHidden(c, lineBreaks) ? 1 : 0;
        require(marked.hidden == hidden);

        const std::string laidOut = ToolText::inRunOrder(marked.text);
        require(ToolText::unmarked(laidOut) == repaired);
        std::size_t lineStart = 0;
        while (lineStart <= laidOut.size()) {
            const std::size_t lineEnd = std::min(laidOut.find('\n', lineStart), laidOut.size());
            const std::string_view line = std::string_view(laidOut).substr(lineStart, lineEnd - lineStart);
            const bool held = line.starts_with("\u200E\u202D");
            require(!held || line.ends_with("\u202C"));
            const auto codePointsOfLine = utf8::decode(line);
            require(codePointsOfLine.has_value());
            for (const char32_t c : *codePointsOfLine) {
                const auto direction = u_charDirection(static_cast<UChar32>(c));
                require(held || (direction != U_RIGHT_TO_LEFT && direction != U_RIGHT_TO_LEFT_ARABIC && direction != U_ARABIC_NUMBER));
            }
            lineStart = lineEnd + 1;
        }
    }
    // Any text at all, marked or not, lays out as valid UTF-8.
    require(utf8::isValid(ToolText::inRunOrder(input)));
    return 0;
}
