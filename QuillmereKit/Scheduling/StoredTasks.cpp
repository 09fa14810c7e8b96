/*
 * Converts the stored schedule records to JSON and back. Writing and reading mirror each other, so
 * a key or layout changed on one side must change on the other. Reading is all or nothing: the
 * first element that fails to decode ends it with that error, and no partial result is returned.
 */
#include "QuillmereKit/Scheduling/StoredTasks.h"

namespace qm {

Json runsToJson(const std::vector<TaskRun>& runs)
{
    Json list = Json::array();
    for (const TaskRun& run : runs)
        list.push_back(run.toJson());
    return list;
}

// `what` names the list only in the not-an-array error; a bad element reports the error from its
// own decoding.
Result<std::vector<TaskRun>> runsFromJson(const Json& value, std::string_view what)
{
    if (!value.is_array())
        return decodingError(what, "expected an array");
    std::vector<TaskRun> runs;
    runs.reserve(value.size());
    for (const Json& element : value) {
        QM_TRY(auto run, TaskRun::fromJson(element));
        runs.push_back(std::move(run));
    }
    return runs;
}

Json StoredTasks::toJson() const
{
    Json json = Json::object();
    Json taskList = Json::array();
    for (const ScheduledTask& task : tasks)
        taskList.push_back(task.toJson());
    json["tasks"] = std::move(taskList);
    Json fires = Json::array();
    // Flattened to alternating identifier and date, so two tasks give four elements.
    for (const auto& [taskID, fire] : lastScheduledFire) {
        fires.push_back(taskID.toString());
        fires.push_back(instantToJson(fire));
    }
    json["lastScheduledFire"] = std::move(fires);
    json["claimedRuns"] = runsToJson(claimedRuns);
    return json;
}

Result<StoredTasks> StoredTasks::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "scheduled tasks"));
    StoredTasks stored;
    QM_TRY(const Json* taskList, reader.array("tasks"));
    stored.tasks.reserve(taskList->size());
    for (const Json& element : *taskList) {
        QM_TRY(auto task, ScheduledTask::fromJson(element));
        stored.tasks.push_back(std::move(task));
    }
    QM_TRY(const Json* fires, reader.array("lastScheduledFire"));
    // An odd count would leave an identifier without a date, and the loop below would read past
    // the end at i + 1.
    if (fires->size() % 2 != 0)
        return decodingError("lastScheduledFire", "expected identifier and date pairs");
    for (std::size_t i = 0; i < fires->size(); i += 2) {
        QM_TRY(const Uuid taskID, readUuid((*fires)[i], "lastScheduledFire"));
        QM_TRY(const Instant fire, readInstant((*fires)[i + 1], "lastScheduledFire"));
        // If an identifier appears twice, its later pair wins.
        stored.lastScheduledFire.insert_or_assign(taskID, fire);
    }
    // Unlike the two lists above, this key may be absent, and claimedRuns then stays as
    // default-constructed.
    QM_TRY(const auto claimed, reader.optionalArray("claimedRuns"));
    if (claimed) {
        QM_TRY(stored.claimedRuns, runsFromJson(**claimed, "claimedRuns"));
    }
    return stored;
}

} // namespace qm
