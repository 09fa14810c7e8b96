#pragma once

#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// What a scheduler shows its observers: its tasks in stored order, the run history, each enabled
// task's next fire, which tasks are running or waiting for a place, and why scheduling is paused.
struct SchedulerState {
    std::vector<ScheduledTask> tasks;
    std::vector<TaskRun> runs;
    std::map<Uuid, Instant> nextRunDates;
    std::set<Uuid> runningTaskIDs;
    std::set<Uuid> queuedTaskIDs;
    std::optional<std::string> error;

    friend bool operator==(const SchedulerState&, const SchedulerState&) = default;
};

} // namespace qm
