// Feeds arbitrary bytes to ToolText::escaped and utf8::repaired, the cleaners of command output and
// page text. The output must be valid UTF-8 without escape, control or bidirectional characters, no
// longer than the repaired input, and cleaning it again must change nothing. The marked form must show
// no hidden character, read back to the repaired input and count exactly the characters it marked.

#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ToolText.h"

#include "fuzz/FuzzRequire.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qm;
using qm::fuzz::require;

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
        for (const char32_t c : *shown)
            require(!ToolText::isHidden(c, lineBreaks));
        require(ToolText::unmarked(marked.text) == repaired);
        std::size_t hidden = 0;
        const auto original = utf8::decode(repaired);
        for (const char32_t c : *original)
            hidden += ToolText::isHidden(c, lineBreaks) ? 1 : 0;
        require(marked.hidden == hidden);
    }
    return 0;
}
