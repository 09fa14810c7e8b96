// Feeds arbitrary answers of the web search endpoint to WebSearchResponse and renders them as the
// web search tool does. Rendering must give valid UTF-8 in time linear in the answer, keep its
// size in proportion, and stay within the tool text bound once bounded.

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Tools/WebToolText.h"
#include "QuillmereKit/Wire/WebSearchResponse.h"

#include "fuzz/FuzzRequire.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace qm;
using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto json = parseJson(input);
    if (!json)
        return 0;
    const auto response = WebSearchResponse::fromJson(*json);
    if (!response)
        return 0;
    const std::string markdown = response->markdown();
    require(utf8::isValid(markdown));
    // Each result adds a fixed frame; no text grows more than threefold (an address's "(" -> "%28").
    require(markdown.size() <= 3 * size + 32 * (response->results.size() + 1));
    const std::string bounded = WebToolText::bounded(markdown);
    require(bounded.size() <= WebToolText::maxBytes);
    require(utf8::isValid(bounded));
    return 0;
}
