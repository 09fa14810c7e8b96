#pragma once

#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <map>
#include <vector>

namespace qm {

// The task record: the account's tasks in the scheduler's order, the fire up to which each task
// has been accounted for, and the runs the scheduler has claimed.
struct StoredTasks {
    std::vector<ScheduledTask> tasks;
    std::map<Uuid, Instant> lastScheduledFire;
    std::vector<TaskRun> claimedRuns;

    // {"tasks": [...], "lastScheduledFire": [id, date, id, date, ...], "claimedRuns": [...]}.
    // "tasks" and "lastScheduledFire" are required; "claimedRuns" may be absent or null. An odd
    // "lastScheduledFire" fails; a repeated identifier keeps its last date.
    Json toJson() const;
    static Result<StoredTasks> fromJson(const Json& value);

    friend bool operator==(const StoredTasks&, const StoredTasks&) = default;
};

// What the task store loads: the task record and the trimmed run history.
struct TaskStoreSnapshot {
    StoredTasks schedules;
    std::vector<TaskRun> runs;

    friend bool operator==(const TaskStoreSnapshot&, const TaskStoreSnapshot&) = default;
};

// The run history record: a JSON array of runs. One bad run fails the whole list.
Json runsToJson(const std::vector<TaskRun>& runs);
Result<std::vector<TaskRun>> runsFromJson(const Json& value, std::string_view what = "runs");

} // namespace qm
