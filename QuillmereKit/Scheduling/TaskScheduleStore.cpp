#include "QuillmereKit/Scheduling/TaskScheduleStore.h"

#include "QuillmereKit/Scheduling/TaskStore.h"

namespace qm {

// The task store's operations take what they need before their first wait, so the tasks they return
// stand on their own.
TaskScheduleStore::TaskScheduleStore(std::shared_ptr<TaskStore> tasks) : m_tasks(std::move(tasks)) {}

const std::optional<LocalAccountContext>& TaskScheduleStore::context() const { return m_tasks->context(); }

QCoro::Task<Result<TaskStoreSnapshot>> TaskScheduleStore::load() { return m_tasks->load(); }

QCoro::Task<Result<void>> TaskScheduleStore::saveTasks(StoredTasks stored) { return m_tasks->saveTasks(std::move(stored)); }

QCoro::Task<Result<void>> TaskScheduleStore::saveRuns(std::vector<TaskRun> runs) { return m_tasks->saveRuns(std::move(runs)); }

} // namespace qm
