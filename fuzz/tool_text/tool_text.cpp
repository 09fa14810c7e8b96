// Feeds arbitrary bytes to ToolText::escaped and utf8::repaired, the cleaners of command output and
// page text. The output must be valid UTF-8 without escape, control or bidirectional characters, no
// longer than the repaired input, and cleaning it again must change nothing.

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
    return 0;
}
