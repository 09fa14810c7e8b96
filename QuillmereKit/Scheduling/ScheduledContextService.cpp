/*
 * Gathers what one scheduled run needs to know, in a fixed order in which each step can end the
 * attempt. The factory ties the service to stores of one account; each snapshot then checks who is
 * signed in, looks up the agent, applies the retention rule and reads the project last. The values
 * are carried by a coroutine that owns its copies.
 */
#include "QuillmereKit/Scheduling/ScheduledContextService.h"

#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include <algorithm>

namespace qm {

namespace {

// A free coroutine over copies: the service is a value its caller may drop while a run's context is
// being taken.
QCoro::Task<Result<ScheduledTaskContext>> takeSnapshot(QPointer<APIClient> client, LocalAccountContext account,
                                                       std::shared_ptr<ProjectStore> projects,
                                                       std::shared_ptr<AgentStore> agents, ScheduledTask task,
                                                       CancellationToken cancellation)
{
    // The client is held by a QPointer, which turns null once the client is destroyed.
    if (!client)
        co_return TaskRunnerError{TaskRunnerError::signedOut};
    QM_CO_TRY(const Account signedIn, co_await client->account(cancellation));
    // Checked before either store is read, so a run for another account touches no local data.
    if (!signedIn.id || *signedIn.id != account.accountID())
        co_return TaskRunnerError{TaskRunnerError::signedOut};

    ScheduledTaskContext context{account, std::nullopt, std::nullopt};
    if (task.agentID) {
        QM_CO_TRY(const std::vector<Agent> list, co_await agents->load());
        const auto found = std::find_if(list.begin(), list.end(),
                                        [&](const Agent& candidate) { return candidate.id == *task.agentID; });
        if (found != list.end())
            context.agent = *found;
    }
    if (signedIn.zeroRetention.enabled)
        co_return TaskRunnerError{TaskRunnerError::zeroRetention};

    // The task's own project wins over its agent's. With neither, the context goes out without a
    // project and the project store is not asked.
    const std::optional<Uuid> projectID =
        task.projectID ? task.projectID : (context.agent ? context.agent->projectID : std::nullopt);
    if (!projectID)
        co_return context;
    QM_CO_TRY(const std::optional<Project> project, co_await projects->load(*projectID));
    if (!project)
        co_return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    // The stored project is validated again at run time, before its snapshot is taken for the
    // context.
    QM_CO_CHECK(project->validate());
    QM_CO_TRY(context.project, project->snapshot());
    co_return context;
}

} // namespace

Result<ScheduledContextService> ScheduledContextService::make(APIClient& client, LocalAccountContext account,
                                                              std::shared_ptr<ProjectStore> projects,
                                                              std::shared_ptr<AgentStore> agents)
{
    // Each null test stands before the call through the same pointer, so a missing store is
    // refused and not dereferenced.
    if (!projects || !(account == projects->context()) || !agents || !(agents->context() == account))
        return LocalPrivacyError{LocalPrivacyError::invalidContext};
    return ScheduledContextService(&client, std::move(account), std::move(projects), std::move(agents));
}

QCoro::Task<Result<ScheduledTaskContext>> ScheduledContextService::snapshot(ScheduledTask task,
                                                                            CancellationToken cancellation) const
{
    // Not a coroutine itself: the members are copied into the callee's parameters during this
    // call.
    return takeSnapshot(m_client, m_account, m_projects, m_agents, std::move(task), std::move(cancellation));
}

} // namespace qm
