#pragma once

#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Scheduling/ScheduledTaskContext.h"
#include "QuillmereKit/Storage/LocalAccountContext.h"

#include <functional>
#include <optional>

namespace qm {

// Builds the context of each scheduled run of one account from that account's projects, reading the
// project afresh for every run so that a run uses the project as it is at that moment.
class ScheduledContextService {
public:
    // Reads one project of the account (no value when the account holds none with that identifier),
    // as the project store does; its failures are passed on unchanged.
    using ProjectLoader = std::function<QCoro::Task<Result<std::optional<Project>>>(Uuid)>;

    // LocalPrivacyError::invalidContext unless the projects belong to `account` (same origin text
    // and same account identifier).
    static Result<ScheduledContextService> make(LocalAccountContext account, const LocalAccountContext& projectsAccount,
                                                ProjectLoader projects);

    const LocalAccountContext& account() const { return m_account; }

    // With zero data retention on, TaskRunnerError::zeroRetention before any project is read.
    // A task without a project gets the account alone; a task whose project is gone,
    // LocalPrivacyError::invalidRecord; a project beyond its limits, the validation's error.
    QCoro::Task<Result<ScheduledTaskContext>> snapshot(ScheduledTask task, bool zeroDataRetention) const;

private:
    ScheduledContextService(LocalAccountContext account, ProjectLoader projects)
        : m_account(std::move(account)), m_projects(std::move(projects))
    {
    }

    LocalAccountContext m_account;
    ProjectLoader m_projects;
};

} // namespace qm
