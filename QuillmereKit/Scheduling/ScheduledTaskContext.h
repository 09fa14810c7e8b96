#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Projects/TurnContext.h"
#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/Agent.h"
#include "QuillmereKit/Wire/LocalAccessMode.h"

#include <QCoroTask>

#include <optional>
#include <string_view>

namespace qm {

// Which account one scheduled run belongs to, the task's agent and, for a task with a project (its
// own or its agent's), what the project gives the run, taken just before it starts.
struct ScheduledTaskContext {
    std::optional<LocalAccountContext> account;
    std::optional<ProjectTurnSnapshot> project;
    // The task's agent as the account's agents held it; none when the task has none or it is gone.
    std::optional<Agent> agent;

    // A scheduled run never reaches the user's files or shell.
    LocalAccessMode localAccessMode() const { return LocalAccessMode::off; }

    // The run's turn context: the two texts and this context's project, without attachments.
    Result<TurnContext> turnContext(std::string_view appSafetyInstructions, std::string_view agentInstructions) const;

    friend bool operator==(const ScheduledTaskContext&, const ScheduledTaskContext&) = default;
};

// Executes one scheduled task. The scheduler always calls the form with a context. A cancelled run
// ends with CancellationError. Whoever awaits a run keeps the runner alive until it has ended.
class ScheduledTaskRunner {
public:
    virtual ~ScheduledTaskRunner() = default;

    virtual QCoro::Task<Result<TaskRunOutcome>> run(ScheduledTask task, CancellationToken cancellation) = 0;
    // For a runner without context support: runs only a task without a project, and only when the
    // context carries none (else SchedulerError::projectContextUnavailable, before anything runs).
    virtual QCoro::Task<Result<TaskRunOutcome>> run(ScheduledTask task, ScheduledTaskContext context,
                                                    CancellationToken cancellation);
};

} // namespace qm
