/*
 * Converts runs to and from their JSON record and answers questions about their status. Status
 * names are written by rawValue() and read back by taskRunStatus(), both from one table. Reading
 * stops at the first bad member and returns its error, so a caller never gets a half-filled run.
 */
#include "QuillmereKit/Scheduling/TaskRun.h"

#include "QuillmereKit/Support/Utf8.h"

#include <array>

namespace qm {

namespace {
// Indexed by the value of TaskRun::Status, so the order must follow the enum: failed is 3 and
// gives "failed". A new status needs its name at the same position.
constexpr std::array<std::string_view, 5> statusNames = {"queued", "running", "succeeded", "failed", "skipped"};
}

bool isPending(TaskRun::Status status)
{
    return status == TaskRun::Status::queued || status == TaskRun::Status::running;
}

std::string_view rawValue(TaskRun::Status status)
{
    return statusNames[static_cast<std::size_t>(status)];
}

std::optional<TaskRun::Status> taskRunStatus(std::string_view text)
{
    for (std::size_t i = 0; i < statusNames.size(); ++i) {
        if (statusNames[i] == text)
            return static_cast<TaskRun::Status>(i);
    }
    return std::nullopt;
}

Json TaskRun::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toString();
    json["taskID"] = taskID.toString();
    json["scheduledFor"] = instantToJson(scheduledFor);
    json["startedAt"] = instantToJson(startedAt);
    // Unset optional members are left out and not written as null.
    if (finishedAt)
        json["finishedAt"] = instantToJson(*finishedAt);
    json["status"] = std::string(rawValue(status));
    if (chatID)
        json["chatID"] = chatID->toString();
    if (error)
        json["error"] = *error;
    return json;
}

Result<TaskRun> TaskRun::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "run"));
    TaskRun run;
    QM_TRY(run.id, readUuidMember(reader, "id"));
    QM_TRY(run.taskID, readUuidMember(reader, "taskID"));
    QM_TRY(run.scheduledFor, readInstantMember(reader, "scheduledFor"));
    QM_TRY(run.startedAt, readInstantMember(reader, "startedAt"));
    QM_TRY(run.finishedAt, readOptionalInstantMember(reader, "finishedAt"));
    QM_TRY(const std::string statusText, reader.string("status"));
    // An unknown status is refused, since a default of queued would make the run look pending.
    const auto status = taskRunStatus(statusText);
    if (!status)
        return decodingError("run.status", "expected queued, running, succeeded, failed or skipped");
    run.status = *status;
    QM_TRY(run.chatID, readOptionalUuidMember(reader, "chatID"));
    QM_TRY(run.error, reader.optionalString("error"));
    return run;
}

// The preview is cut on construction, so no longer text is ever held.
TaskRunOutcome::TaskRunOutcome(Uuid chatID, std::string_view preview)
    : m_chatID(chatID), m_preview(utf8::characterPrefix(preview, maxPreviewCharacters))
{
}

} // namespace qm
