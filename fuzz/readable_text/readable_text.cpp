// Feeds arbitrary bytes to the page-to-text conversion and the web text bound. The text never grows
// beyond twice its page, stays valid UTF-8 when the page was, and the bound holds 32 KiB. Time is
// watched by the fuzzer's own per-input limit: the conversion is linear, so no input comes near it.

#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Tools/ReadableHTML.h"
#include "QuillmereKit/Tools/WebToolText.h"

#include "fuzz/FuzzRequire.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qm;
using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const std::string text = ReadableHTML::text(html);
    require(text.size() <= 2 * html.size());
    const bool valid = utf8::isValid(html);
    if (valid)
        require(utf8::isValid(text));
    // The conversion of its own output is stable in size too.
    require(ReadableHTML::text(text).size() <= 2 * text.size());
    const std::string bounded = WebToolText::bounded(text);
    require(bounded.size() <= WebToolText::maxBytes);
    if (valid)
        require(utf8::isValid(bounded));
    if (text.size() <= WebToolText::maxBytes)
        require(bounded == text);
    return 0;
}
