#include "QuillmereKit/Scheduling/AgentStore.h"

#include "QuillmereKit/Storage/LocalPrivacyError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace qm {

Result<void> AgentStore::validate(const std::vector<Agent>& agents)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    if (agents.size() > maxAgents)
        return invalid;
    std::unordered_set<Uuid> ids;
    for (const Agent& agent : agents) {
        if (!ids.insert(agent.id).second)
            return invalid;
    }
    for (const Agent& agent : agents) {
        if (agent.name.size() > maxNameBytes || utf8::trimmed(agent.name).empty())
            return invalid;
        if (agent.model.empty() || agent.model.size() > maxModelBytes)
            return invalid;
        if (agent.instructions.size() > maxInstructionsBytes)
            return invalid;
        if (agent.temperature
            && !(std::isfinite(*agent.temperature) && *agent.temperature >= 0.0 && *agent.temperature <= maxTemperature))
            return invalid;
    }
    return {};
}

void AgentStore::insert(const Agent& agent, std::vector<Agent>& list)
{
    const auto existing = std::find_if(list.begin(), list.end(), [&](const Agent& each) { return each.id == agent.id; });
    if (existing != list.end())
        *existing = agent;
    else
        list.push_back(agent);
}

} // namespace qm
