/*
 * Builds a run's turn context and lets a runner that takes no context be called with one.
 */
#include "QuillmereKit/Scheduling/ScheduledTaskContext.h"

#include "QuillmereKit/Scheduling/SchedulerError.h"

namespace qm {

Result<TurnContext> ScheduledTaskContext::turnContext(std::string_view appSafetyInstructions,
                                                      std::string_view agentInstructions) const
{
    return TurnContext::snapshot(appSafetyInstructions, project, agentInstructions, {});
}

QCoro::Task<Result<TaskRunOutcome>> ScheduledTaskRunner::run(ScheduledTask task, ScheduledTaskContext context,
                                                             CancellationToken cancellation)
{
    // Both are tested because the project in the context may come from the agent while the task
    // names none.
    if (task.projectID || context.project)
        co_return SchedulerError{SchedulerError::projectContextUnavailable};
    co_return co_await run(std::move(task), std::move(cancellation));
}

} // namespace qm
