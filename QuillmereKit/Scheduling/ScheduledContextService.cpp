#include "QuillmereKit/Scheduling/ScheduledContextService.h"

#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

namespace qm {

Result<ScheduledContextService> ScheduledContextService::make(LocalAccountContext account,
                                                              std::shared_ptr<ProjectStore> projects)
{
    if (!projects || !(account == projects->context()))
        return LocalPrivacyError{LocalPrivacyError::invalidContext};
    return ScheduledContextService(std::move(account), std::move(projects));
}

QCoro::Task<Result<ScheduledTaskContext>> ScheduledContextService::snapshot(ScheduledTask task,
                                                                            LocalRetentionPolicy retention) const
{
    if (retention.zeroDataRetention)
        co_return TaskRunnerError{TaskRunnerError::zeroRetention};
    // Copied before the wait: the service is a value the caller may drop meanwhile.
    const LocalAccountContext account = m_account;
    if (!task.projectID)
        co_return ScheduledTaskContext{account, std::nullopt};
    const std::shared_ptr<ProjectStore> projects = m_projects;
    QM_CO_TRY(const std::optional<Project> project, co_await projects->load(*task.projectID));
    if (!project)
        co_return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    QM_CO_CHECK(project->validate());
    QM_CO_TRY(ProjectTurnSnapshot taken, project->snapshot());
    co_return ScheduledTaskContext{account, std::move(taken)};
}

} // namespace qm
