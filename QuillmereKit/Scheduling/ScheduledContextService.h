#pragma once

#include "QuillmereKit/Scheduling/ScheduledTaskContext.h"
#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Storage/LocalRetentionPolicy.h"

#include <memory>

namespace qm {

class ProjectStore;

// Builds the context of each scheduled run of one account from that account's project store, reading
// the project afresh for every run so that a run uses the project as it is at that moment. A value:
// copies share the one store.
class ScheduledContextService {
public:
    // LocalPrivacyError::invalidContext unless the store belongs to `account` (same origin text and
    // same account identifier); a missing store belongs to no account.
    static Result<ScheduledContextService> make(LocalAccountContext account, std::shared_ptr<ProjectStore> projects);

    const LocalAccountContext& account() const { return m_account; }

    // With zero data retention on, TaskRunnerError::zeroRetention before any project is read.
    // A task without a project gets the account alone; a task whose project is gone,
    // LocalPrivacyError::invalidRecord; a project beyond its limits, the validation's error; the
    // store's own failures (closed, unreadable) unchanged.
    QCoro::Task<Result<ScheduledTaskContext>> snapshot(ScheduledTask task, LocalRetentionPolicy retention) const;

private:
    ScheduledContextService(LocalAccountContext account, std::shared_ptr<ProjectStore> projects)
        : m_account(std::move(account)), m_projects(std::move(projects))
    {
    }

    LocalAccountContext m_account;
    std::shared_ptr<ProjectStore> m_projects;
};

} // namespace qm
