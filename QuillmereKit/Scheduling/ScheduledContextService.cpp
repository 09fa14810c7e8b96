#include "QuillmereKit/Scheduling/ScheduledContextService.h"

#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Storage/LocalPrivacyError.h"

namespace qm {

Result<ScheduledContextService> ScheduledContextService::make(LocalAccountContext account,
                                                              const LocalAccountContext& projectsAccount,
                                                              ProjectLoader projects)
{
    if (!(account == projectsAccount))
        return LocalPrivacyError{LocalPrivacyError::invalidContext};
    return ScheduledContextService(std::move(account), std::move(projects));
}

QCoro::Task<Result<ScheduledTaskContext>> ScheduledContextService::snapshot(ScheduledTask task,
                                                                            bool zeroDataRetention) const
{
    if (zeroDataRetention)
        co_return TaskRunnerError{TaskRunnerError::zeroRetention};
    // Copied before the wait: the service is a value the caller may drop meanwhile.
    const LocalAccountContext account = m_account;
    if (!task.projectID)
        co_return ScheduledTaskContext{account, std::nullopt};
    const auto projects = m_projects;
    QM_CO_TRY(const std::optional<Project> project, co_await projects(*task.projectID));
    if (!project)
        co_return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    QM_CO_CHECK(project->validate());
    QM_CO_TRY(ProjectTurnSnapshot taken, project->snapshot());
    co_return ScheduledTaskContext{account, std::move(taken)};
}

} // namespace qm
