#pragma once

#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>

namespace qm {

class AgentStore;
class ProjectStore;
class TaskStore;

// The opened local data of the signed-in account: its projects, agents and scheduled tasks, three
// stores over one root, one account and one key store, sharing the account folder and its lock.
// Copies share the same stores. Used on the thread that made it (the GUI thread). Open until
// close() or a successful forgetLocalData(); never reopened: the next sign-in builds a new one.
class LocalAccountData {
public:
    // `directory` is the local data root (ApplicationDataFolder::localDataRoot() when none is given).
    // Touches no file.
    LocalAccountData(std::optional<std::filesystem::path> directory, LocalAccountContext context,
                     std::shared_ptr<LocalKeyStore> keys);

    const LocalAccountContext& context() const { return m_context; }
    // Whether `other` is a copy of this data (the same opening of the stores), not merely the same
    // account's.
    bool sharesStoresWith(const LocalAccountData& other) const { return m_projects == other.m_projects; }
    ProjectStore& projects() const { return *m_projects; }
    AgentStore& agents() const { return *m_agents; }
    TaskStore& tasks() const { return *m_tasks; }
    // The same stores, shared, for holders that may outlive this value (a scheduler, its runner and
    // its context service). Closing the data closes them for every holder.
    const std::shared_ptr<ProjectStore>& sharedProjects() const { return m_projects; }
    const std::shared_ptr<AgentStore>& sharedAgents() const { return m_agents; }
    const std::shared_ptr<TaskStore>& sharedTasks() const { return m_tasks; }

    // Closes the agent, task and project stores, in that order, each once its queued file work has
    // run. Never fails; may be called again.
    QCoro::Task<void> close();
    // Closes the agent and task stores, then removes the whole account folder (every store's records
    // and the lock file) and the account's key through the project store, which then closes too. On
    // failure the project store stays open (and the other two closed); after close() this fails
    // with LocalPrivacyError::locked and removes nothing.
    QCoro::Task<Result<void>> forgetLocalData();

private:
    LocalAccountContext m_context;
    std::shared_ptr<ProjectStore> m_projects;
    std::shared_ptr<AgentStore> m_agents;
    std::shared_ptr<TaskStore> m_tasks;
    // Set by close() before its first wait, so a forget asked for after it is refused whatever the
    // order in which the two resume.
    std::shared_ptr<bool> m_closing = std::make_shared<bool>(false);
};

} // namespace qm
