#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Scheduling/ScheduledTaskContext.h"
#include "QuillmereKit/Service/LocalAccountContext.h"

#include <QPointer>

#include <memory>

namespace qm {

class AgentStore;
class APIClient;
class ProjectStore;

// Builds the context of each scheduled run of one account, just before the run starts, with one
// question to the service and one read of each store the task needs: who is signed in (a run never
// goes out for an account other than the one whose local data holds the task) and whether zero data
// retention is on, the task's agent, and the project (the task's own, else its agent's) as it is at
// that moment. A value: copies share the one client and stores.
class ScheduledContextService {
public:
    // LocalPrivacyError::invalidContext unless both stores belong to `account` (same origin text and
    // same account identifier); a missing store belongs to no account. The client is the
    // application's and may go first: a run then ends as signed out.
    static Result<ScheduledContextService> make(APIClient& client, LocalAccountContext account,
                                                std::shared_ptr<ProjectStore> projects,
                                                std::shared_ptr<AgentStore> agents);

    const LocalAccountContext& account() const { return m_account; }

    // TaskRunnerError::signedOut without the client or when the service names another account (or
    // none); the service's and the agent store's own failures unchanged; TaskRunnerError::zeroRetention
    // with zero data retention on, before any project is read; a task whose project is gone,
    // LocalPrivacyError::invalidRecord; a project beyond its limits, the validation's error. A task
    // whose agent is gone gets a context without one, which its runner refuses.
    QCoro::Task<Result<ScheduledTaskContext>> snapshot(ScheduledTask task, CancellationToken cancellation = {}) const;

private:
    ScheduledContextService(QPointer<APIClient> client, LocalAccountContext account,
                            std::shared_ptr<ProjectStore> projects, std::shared_ptr<AgentStore> agents)
        : m_client(std::move(client))
        , m_account(std::move(account))
        , m_projects(std::move(projects))
        , m_agents(std::move(agents))
    {
    }

    QPointer<APIClient> m_client;
    LocalAccountContext m_account;
    std::shared_ptr<ProjectStore> m_projects;
    std::shared_ptr<AgentStore> m_agents;
};

} // namespace qm
