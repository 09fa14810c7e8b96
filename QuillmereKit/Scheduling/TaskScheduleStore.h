#pragma once

#include "QuillmereKit/Scheduling/ScheduleStore.h"

#include <memory>

namespace qm {

class TaskStore;

// The account's encrypted task store as the store a scheduler writes through. It shares the task
// store, so the scheduler's writes go to the same records as the account's other users of it; closing
// the task store (as the account's local data does at sign-out) makes every later write `locked`.
class TaskScheduleStore final : public ScheduleStore {
public:
    explicit TaskScheduleStore(std::shared_ptr<TaskStore> tasks);

    const std::optional<LocalAccountContext>& context() const override;
    QCoro::Task<Result<TaskStoreSnapshot>> load() override;
    QCoro::Task<Result<void>> saveTasks(StoredTasks stored) override;
    QCoro::Task<Result<void>> saveRuns(std::vector<TaskRun> runs) override;

private:
    const std::shared_ptr<TaskStore> m_tasks;
};

} // namespace qm
