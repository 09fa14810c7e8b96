#pragma once

#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Scheduling/TaskRun.h"

#include <QCoroTask>

namespace qm {

// Announces a finished run to the user. It cannot fail: announcing never disturbs the scheduler.
// Whoever calls notify() keeps the notifier alive until it has ended.
class TaskNotifier {
public:
    virtual ~TaskNotifier() = default;
    virtual QCoro::Task<void> notify(ScheduledTask task, TaskRun run) = 0;
};

} // namespace qm
