// Feeds arbitrary text to the readers of the scheduling records, as the task and agent stores do
// with a decrypted record or a legacy plain file. The first byte picks the record: the task record,
// the run history or the agent list. Decoding, validation and trimming must not crash; an accepted
// record must survive a round trip through its JSON form.

#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/StoredTasks.h"
#include "QuillmereKit/Scheduling/TaskStore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace qm;

namespace {

Json roundTrip(const Json& json)
{
    const auto text = encodeJson(json, JsonSlashes::escaped, JsonKeys::sorted);
    if (!text)
        std::abort();
    const auto parsed = parseJson(*text);
    if (!parsed)
        std::abort();
    return *parsed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto json = parseJson(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!json)
        return 0;
    switch (data[0] % 3) {
    case 0: {
        const auto stored = StoredTasks::fromJson(*json);
        if (!stored)
            return 0;
        (void)TaskStore::validate(*stored);
        const auto again = StoredTasks::fromJson(roundTrip(stored->toJson()));
        if (!again || !(*again == *stored))
            std::abort();
        break;
    }
    case 1: {
        const auto runs = runsFromJson(*json);
        if (!runs)
            return 0;
        (void)TaskStore::hasDuplicateRunIDs(*runs);
        const auto kept = TaskStore::trim(*runs);
        if (kept.size() > runs->size())
            std::abort();
        const auto again = runsFromJson(roundTrip(runsToJson(*runs)));
        if (!again || !(*again == *runs))
            std::abort();
        break;
    }
    default: {
        const auto agents = Agent::listFromJson(*json);
        if (!agents)
            return 0;
        (void)AgentStore::validate(*agents);
        const auto again = Agent::listFromJson(roundTrip(Agent::listToJson(*agents)));
        if (!again || !(*again == *agents))
            std::abort();
        break;
    }
    }
    return 0;
}
