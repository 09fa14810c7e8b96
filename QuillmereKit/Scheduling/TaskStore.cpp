#include "QuillmereKit/Scheduling/TaskStore.h"

#include "QuillmereKit/Storage/LocalPrivacyError.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace qm {

std::vector<TaskRun> TaskStore::trim(const std::vector<TaskRun>& runs)
{
    std::vector<const TaskRun*> order;
    order.reserve(runs.size());
    for (const TaskRun& run : runs)
        order.push_back(&run);
    std::sort(order.begin(), order.end(), [](const TaskRun* a, const TaskRun* b) {
        const bool aPending = isPending(a->status);
        const bool bPending = isPending(b->status);
        if (aPending != bPending)
            return aPending;
        if (a->startedAt != b->startedAt)
            return a->startedAt > b->startedAt;
        return a->id < b->id; // the byte order of the identifiers is the order of their upper-case text
    });

    std::unordered_map<Uuid, std::size_t> keptPerTask;
    std::vector<const TaskRun*> kept;
    kept.reserve(order.size());
    for (const TaskRun* run : order) {
        std::size_t& count = keptPerTask[run->taskID];
        if (count < maxRunsPerTask) {
            ++count;
            kept.push_back(run);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TaskRun* a, const TaskRun* b) { return a->startedAt > b->startedAt; });

    std::vector<TaskRun> result;
    result.reserve(kept.size());
    for (const TaskRun* run : kept)
        result.push_back(*run);
    return result;
}

bool TaskStore::hasDuplicateRunIDs(const std::vector<TaskRun>& runs)
{
    std::unordered_set<Uuid> seen;
    seen.reserve(runs.size());
    for (const TaskRun& run : runs) {
        if (!seen.insert(run.id).second)
            return true;
    }
    return false;
}

Result<void> TaskStore::validate(const StoredTasks& stored)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    if (stored.tasks.size() > maxTasks || stored.claimedRuns.size() > maxClaimedRuns)
        return invalid;
    std::unordered_set<Uuid> taskIDs;
    for (const ScheduledTask& task : stored.tasks) {
        if (!taskIDs.insert(task.id).second)
            return invalid;
    }
    if (hasDuplicateRunIDs(stored.claimedRuns))
        return invalid;
    for (const ScheduledTask& task : stored.tasks) {
        if (task.name.empty() || task.name.size() > maxNameBytes)
            return invalid;
        if (task.prompt.empty() || task.prompt.size() > maxPromptBytes)
            return invalid;
    }
    return {};
}

} // namespace qm
