#pragma once

#include "QuillmereKit/Scheduling/StoredTasks.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace qm {

// What a scheduler needs of its account's task store: the two records and the account they belong
// to. The task store provides it; a test can count or stop its writes to play a crash.
class ScheduleStore {
public:
    virtual ~ScheduleStore() = default;

    virtual const std::optional<LocalAccountContext>& context() const = 0;
    virtual QCoro::Task<Result<TaskStoreSnapshot>> load() = 0;
    virtual QCoro::Task<Result<void>> saveTasks(StoredTasks stored) = 0;
    virtual QCoro::Task<Result<void>> saveRuns(std::vector<TaskRun> runs) = 0;
};

} // namespace qm
