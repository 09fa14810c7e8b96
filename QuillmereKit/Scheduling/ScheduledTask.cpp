/*
 * Converts a task to and from its stored JSON object; reading stops at the first member that fails
 * and passes that error on.
 */
#include "QuillmereKit/Scheduling/ScheduledTask.h"

namespace qm {

Json ScheduledTask::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toString();
    json["name"] = name;
    json["prompt"] = prompt;
    if (agentID)
        json["agentID"] = agentID->toString();
    if (model)
        json["model"] = *model;
    if (projectID)
        json["projectID"] = projectID->toString();
    json["cron"] = cron.toJson();
    json["enabled"] = enabled;
    json["notify"] = notify;
    json["createdAt"] = instantToJson(createdAt);
    return json;
}

Result<ScheduledTask> ScheduledTask::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "task"));
    QM_TRY(const Uuid id, readUuidMember(reader, "id"));
    QM_TRY(std::string name, reader.string("name"));
    QM_TRY(std::string prompt, reader.string("prompt"));
    QM_TRY(const auto agentID, readOptionalUuidMember(reader, "agentID"));
    QM_TRY(auto model, reader.optionalString("model"));
    QM_TRY(const auto projectID, readOptionalUuidMember(reader, "projectID"));
    // The member is fetched raw because the expression has its own reader, which parses the text
    // again.
    QM_TRY(const Json* cronText, reader.required("cron"));
    QM_TRY(auto cron, CronExpression::fromJson(*cronText));
    QM_TRY(const bool enabled, reader.boolean("enabled"));
    QM_TRY(const bool notify, reader.boolean("notify"));
    QM_TRY(const Instant createdAt, readInstantMember(reader, "createdAt"));
    // The values are matched by position, so their order must follow the declaration of the
    // fields. The task is built in one step because CronExpression has no public default
    // constructor.
    return ScheduledTask{id,           std::move(name), std::move(prompt), agentID, std::move(model),
                         projectID,    std::move(cron), enabled,           notify,  createdAt};
}

} // namespace qm
