// Feeds arbitrary text to the project record reader, as the project store would after decrypting a
// record. Decoding and validation must not crash; an accepted record must survive a round trip.

#include "QuillmereKit/Projects/Project.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto json = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json)
        return 0;
    const auto project = Project::fromJson(*json);
    if (!project)
        return 0;
    (void)project->validate();
    const auto text = encodeJson(project->toJson());
    if (!text)
        std::abort();
    const auto again = Project::fromJson(*parseJson(*text));
    if (!again || !(*again == *project))
        std::abort();
    return 0;
}
