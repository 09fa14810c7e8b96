#include "QuillmereKit/Scheduling/AgentStore.h"

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LegacyLocalImport.h"
#include "QuillmereKit/Storage/LocalPrivacyError.h"
#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

namespace qm {

// What an operation touches after its file work: held by the operation itself, so the store may go
// away meanwhile. Touched only on the store's thread; the file thread gets copies.
struct AgentStore::Core {
    Core()
    {
        fileThread.setMaxThreadCount(1);
        fileThread.setObjectName(QStringLiteral("com.quillmere.Quillmere.agent-store"));
    }

    std::optional<EncryptedLocalStorage> storage;
    std::vector<Agent> transient;
    bool closed = false;
    // One thread, so file work runs in the order it was asked for.
    QThreadPool fileThread;
};

namespace {

const LocalPrivacyError locked{LocalPrivacyError::locked};

using Body = std::function<Result<std::vector<Agent>>(const EncryptedLocalStorage&, const StorageLock&)>;

// The stored list, not validated; no record reads as an empty list.
Result<std::vector<Agent>> readAgents(const EncryptedLocalStorage& storage, const StorageLock& lock)
{
    QM_TRY(const auto json, storage.readJson(lock, AgentStore::recordName));
    if (!json)
        return std::vector<Agent>();
    auto agents = Agent::listFromJson(*json);
    if (!agents)
        return LocalPrivacyError{LocalPrivacyError::corrupt};
    return agents;
}

Result<std::vector<Agent>> writeAgents(
    const EncryptedLocalStorage& storage, const StorageLock& lock, const std::vector<Agent>& agents)
{
    QM_CHECK(storage.writeJson(lock, Agent::listToJson(agents), AgentStore::recordName));
    return agents;
}

// The one road to the disk: `body` runs on the file thread under the account folder's lock.
QCoro::Task<Result<std::vector<Agent>>> perform(std::shared_ptr<AgentStore::Core> core, Body body)
{
    if (core->closed || !core->storage)
        co_return locked;
    std::function<Result<std::vector<Agent>>()> work
        = [storage = *core->storage, body = std::move(body)]() -> Result<std::vector<Agent>> {
        QM_TRY(const StorageLock lock, storage.lock());
        return body(storage, lock);
    };
    auto job = runBlocking<std::vector<Agent>>(core->fileThread, std::move(work));
    auto result = co_await std::move(job);
    if (core->closed)
        co_return locked; // even when the work has written its record
    co_return result;
}

Result<std::vector<Agent>> importFile(const EncryptedLocalStorage& storage, const StorageLock& lock, const QUrl& url)
{
    if (url.fileName()
        != QLatin1String(AgentStore::legacyFileName.data(), qsizetype(AgentStore::legacyFileName.size())))
        return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    QM_TRY(const int opened, LegacyLocalImport::open(url));
    const FileDescriptor fd(opened);
    QM_TRY(const std::string bytes, LegacyLocalImport::read(fd.get()));
    QM_TRY(const Json json, parseJson(bytes));
    QM_TRY(std::vector<Agent> legacy, Agent::listFromJson(json));
    QM_TRY(std::vector<Agent> agents, readAgents(storage, lock));
    std::unordered_set<Uuid> stored;
    for (const Agent& agent : agents)
        stored.insert(agent.id);
    for (const Agent& agent : legacy) {
        if (stored.contains(agent.id))
            return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    }
    agents.insert(agents.end(), legacy.begin(), legacy.end());
    QM_CHECK(AgentStore::validate(agents));
    return writeAgents(storage, lock, agents);
}

Result<void> done(const Result<std::vector<Agent>>& result)
{
    if (!result)
        return result.error();
    return {};
}

} // namespace

AgentStore::AgentStore(std::optional<std::filesystem::path> directory, std::optional<LocalAccountContext> context,
    std::shared_ptr<LocalKeyStore> keys)
    : m_context(std::move(context))
    , m_core(std::make_shared<Core>())
{
    m_fileURL = (directory ? *directory : ApplicationDataFolder::location()) / legacyFileName;
    const std::filesystem::path root = directory ? *directory : ApplicationDataFolder::localDataRoot();
    if (m_context)
        m_core->storage.emplace(root, *m_context, std::move(keys));
}

AgentStore::~AgentStore()
{
    // Operations still waiting end with `locked`; the queued file work finishes on its own.
    m_core->closed = true;
    m_core->transient.clear();
}

QCoro::Task<Result<std::vector<Agent>>> AgentStore::load()
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    if (!core->storage)
        co_return std::vector<Agent>(core->transient);
    auto read = perform(
        core, [](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<std::vector<Agent>> {
            QM_TRY(auto agents, readAgents(storage, lock));
            QM_CHECK(validate(agents));
            return agents;
        });
    co_return co_await std::move(read);
}

QCoro::Task<Result<void>> AgentStore::save(std::vector<Agent> agents)
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    QM_CO_CHECK(validate(agents));
    if (!core->storage) {
        core->transient = std::move(agents);
        co_return Result<void>();
    }
    auto written = perform(core,
        [agents = std::move(agents)](
            const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<std::vector<Agent>> {
            // A stored record that does not read is never overwritten.
            QM_CHECK(readAgents(storage, lock));
            return writeAgents(storage, lock, agents);
        });
    co_return done(co_await std::move(written));
}

QCoro::Task<Result<void>> AgentStore::upsert(Agent agent)
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    if (!core->storage) {
        std::vector<Agent> changed = core->transient;
        insert(agent, changed);
        QM_CO_CHECK(validate(changed));
        core->transient = std::move(changed);
        co_return Result<void>();
    }
    auto written = perform(core,
        [agent = std::move(agent)](
            const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<std::vector<Agent>> {
            QM_TRY(auto agents, readAgents(storage, lock));
            insert(agent, agents);
            QM_CHECK(validate(agents));
            return writeAgents(storage, lock, agents);
        });
    co_return done(co_await std::move(written));
}

QCoro::Task<Result<void>> AgentStore::deleteAgent(Uuid id)
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    const auto matches = [id](const Agent& agent) { return agent.id == id; };
    if (!core->storage) {
        std::erase_if(core->transient, matches);
        co_return Result<void>();
    }
    auto written = perform(
        core, [matches](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<std::vector<Agent>> {
            QM_TRY(auto agents, readAgents(storage, lock));
            std::erase_if(agents, matches);
            return writeAgents(storage, lock, agents);
        });
    co_return done(co_await std::move(written));
}

QCoro::Task<Result<void>> AgentStore::importLegacy(QUrl url)
{
    const auto core = m_core;
    auto imported = perform(core,
        [url = std::move(url)](const EncryptedLocalStorage& storage,
            const StorageLock& lock) -> Result<std::vector<Agent>> { return importFile(storage, lock, url); });
    co_return done(co_await std::move(imported));
}

QCoro::Task<void> AgentStore::close()
{
    const auto core = m_core;
    core->closed = true;
    core->transient.clear();
    // Behind every job queued before: when it runs, no file work of this store is left.
    auto drained = runBlocking<bool>(core->fileThread, [] { return Result<bool>(true); });
    (void)co_await std::move(drained);
}

QCoro::Task<Result<void>> AgentStore::forgetLocalData()
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    if (core->storage) {
        auto removed = perform(
            core, [](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<std::vector<Agent>> {
                QM_CHECK(storage.remove(lock, recordName));
                return std::vector<Agent>();
            });
        QM_CO_CHECK(done(co_await std::move(removed)));
    }
    core->transient.clear();
    co_return Result<void>();
}

Result<void> AgentStore::validate(const std::vector<Agent>& agents)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    if (agents.size() > maxAgents)
        return invalid;
    std::unordered_set<Uuid> ids;
    for (const Agent& agent : agents) {
        if (!ids.insert(agent.id).second)
            return invalid;
    }
    for (const Agent& agent : agents) {
        if (agent.name.size() > maxNameBytes || utf8::trimmed(agent.name).empty())
            return invalid;
        if (agent.model.empty() || agent.model.size() > maxModelBytes)
            return invalid;
        if (agent.instructions.size() > maxInstructionsBytes)
            return invalid;
        if (agent.temperature
            && !(std::isfinite(*agent.temperature) && *agent.temperature >= 0.0 && *agent.temperature <= maxTemperature))
            return invalid;
    }
    return {};
}

void AgentStore::insert(const Agent& agent, std::vector<Agent>& list)
{
    const auto existing = std::find_if(list.begin(), list.end(), [&](const Agent& each) { return each.id == agent.id; });
    if (existing != list.end())
        *existing = agent;
    else
        list.push_back(agent);
}

} // namespace qm
