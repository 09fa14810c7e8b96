/*
 * Converts agents to and from their stored JSON, singly or as a list. The list functions delegate
 * each element to the single-agent ones, so a new field needs changing only in toJson and
 * fromJson, which must agree on key names.
 */
#include "QuillmereKit/Wire/Agent.h"

#include "QuillmereKit/Wire/RecordCoding.h"

namespace qm {

Json Agent::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toString();
    json["name"] = name;
    json["instructions"] = instructions;
    json["model"] = model;
    // The test is for presence, not value: a temperature of 0 is still written as 0 and reads back
    // as set.
    if (temperature)
        json["temperature"] = *temperature;
    if (projectID)
        json["projectID"] = projectID->toString();
    return json;
}

Result<Agent> Agent::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "agent"));
    Agent agent;
    QM_TRY(agent.id, readUuidMember(reader, "id"));
    QM_TRY(agent.name, reader.string("name"));
    QM_TRY(agent.instructions, reader.string("instructions"));
    QM_TRY(agent.model, reader.string("model"));
    QM_TRY(agent.temperature, reader.optionalNumber("temperature"));
    QM_TRY(agent.projectID, readOptionalUuidMember(reader, "projectID"));
    return agent;
}

Json Agent::listToJson(const std::vector<Agent>& agents)
{
    Json list = Json::array();
    for (const Agent& agent : agents)
        list.push_back(agent.toJson());
    return list;
}

Result<std::vector<Agent>> Agent::listFromJson(const Json& value)
{
    // Checked first, so that a stored object or scalar is refused instead of having its members
    // iterated as agents.
    if (!value.is_array())
        return decodingError("agents", "expected an array");
    std::vector<Agent> agents;
    agents.reserve(value.size());
    for (const Json& element : value) {
        QM_TRY(auto agent, fromJson(element));
        agents.push_back(std::move(agent));
    }
    return agents;
}

} // namespace qm
