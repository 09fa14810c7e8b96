#include "QuillmereKit/Account/LocalAccountData.h"

#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"

namespace qm {

LocalAccountData::LocalAccountData(std::optional<std::filesystem::path> directory, LocalAccountContext context,
                                   std::shared_ptr<LocalKeyStore> keys)
    : m_context(context)
{
    const std::filesystem::path root = directory ? std::move(*directory) : ApplicationDataFolder::localDataRoot();
    m_projects = std::make_shared<ProjectStore>(root, context, keys);
    m_agents = std::make_shared<AgentStore>(root, context, keys);
    m_tasks = std::make_shared<TaskStore>(root, context, keys);
}

// The coroutines hold their own shares of the stores: the value they came from may be gone when
// they resume.
QCoro::Task<void> LocalAccountData::close()
{
    *m_closing = true;
    auto closeAll = [](std::shared_ptr<AgentStore> agents, std::shared_ptr<TaskStore> tasks,
                       std::shared_ptr<ProjectStore> projects) -> QCoro::Task<void> {
        co_await agents->close();
        co_await tasks->close();
        co_await projects->close();
    };
    return closeAll(m_agents, m_tasks, m_projects);
}

QCoro::Task<Result<void>> LocalAccountData::forgetLocalData()
{
    if (*m_closing)
        return []() -> QCoro::Task<Result<void>> { co_return LocalPrivacyError{LocalPrivacyError::locked}; }();
    auto forget = [](std::shared_ptr<AgentStore> agents, std::shared_ptr<TaskStore> tasks,
                     std::shared_ptr<ProjectStore> projects) -> QCoro::Task<Result<void>> {
        co_await agents->close();
        co_await tasks->close();
        // The project store removes the folder of all three and the key, under the folder's lock.
        co_return co_await projects->forgetLocalData();
    };
    return forget(m_agents, m_tasks, m_projects);
}

} // namespace qm
