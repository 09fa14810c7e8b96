/*
 * Keeps the agents as one list in a single record, so a change reads the whole list, alters it and
 * writes all of it back. With an account this happens in a lambda that LocalStoreCore::perform
 * runs under the folder lock. Without one the core has no storage, and m_transient serves as the
 * list, used directly on the calling thread. validate() and insert() are shared by both ways of
 * storing, so the limits and the replace-or-append rule are the same in each.
 */
#include "QuillmereKit/Scheduling/AgentStore.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LegacyLocalImport.h"
#include "QuillmereKit/Storage/LocalStoreCore.h"
#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace qm {

namespace {

const LocalPrivacyError locked{LocalPrivacyError::locked};

// The stored list, not validated; no record reads as an empty list.
Result<std::vector<Agent>> readAgents(const EncryptedLocalStorage& storage, const StorageLock& lock)
{
    // Leaving the limits to the callers lets deleteAgent() shrink a stored list that breaks them,
    // while load() and upsert() check for themselves.
    QM_TRY(const auto json, storage.readJson(lock, AgentStore::recordName));
    if (!json)
        return std::vector<Agent>();
    // The decoder's own error is replaced by corrupt, because here the bad data is the store's own
    // record. importFile() passes the same decoder's error on, since there it concerns the chosen
    // file.
    auto agents = Agent::listFromJson(*json);
    if (!agents)
        return LocalPrivacyError{LocalPrivacyError::corrupt};
    return agents;
}

Result<void> writeAgents(const EncryptedLocalStorage& storage, const StorageLock& lock, const std::vector<Agent>& agents)
{
    return storage.writeJson(lock, Agent::listToJson(agents), AgentStore::recordName);
}

Result<void> importFile(const EncryptedLocalStorage& storage, const StorageLock& lock, const QUrl& url)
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
    // Holds only the stored identifiers; one that occurs twice within the legacy file is caught by
    // validate() below. Either way nothing has been written yet.
    std::unordered_set<Uuid> stored;
    for (const Agent& agent : agents)
        stored.insert(agent.id);
    for (const Agent& agent : legacy) {
        // This also stops a second import of the same agents from doubling them or overwriting
        // later edits.
        if (stored.contains(agent.id))
            return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    }
    agents.insert(agents.end(), legacy.begin(), legacy.end());
    // The limits apply to the joined list: 60 stored and 41 legacy agents make 101, and the import
    // is refused as a whole.
    QM_CHECK(AgentStore::validate(agents));
    return writeAgents(storage, lock, agents);
}

} // namespace

AgentStore::AgentStore(std::optional<std::filesystem::path> directory, std::optional<LocalAccountContext> context,
    std::shared_ptr<LocalKeyStore> keys)
    : m_context(std::move(context))
{
    // `directory` is copied and not moved, because the root below needs it again.
    m_fileURL = (directory ? *directory : ApplicationDataFolder::location()) / legacyFileName;
    const std::filesystem::path root = directory ? *directory : ApplicationDataFolder::localDataRoot();
    std::optional<EncryptedLocalStorage> storage;
    // Without a context the storage stays empty, and the operations test for exactly that to
    // choose the in-memory list.
    if (m_context)
        storage.emplace(root, *m_context, std::move(keys));
    m_core = std::make_shared<LocalStoreCore>(std::move(storage), QStringLiteral("com.quillmere.Quillmere.agent-store"));
}

// Operations still waiting end with locked; the queued file work finishes on its own.
AgentStore::~AgentStore() { m_core->markClosed(); }

QCoro::Task<Result<std::vector<Agent>>> AgentStore::load()
{
    // Tested here because the in-memory branch answers without reaching perform(), and it has to
    // refuse work after closing as well.
    if (m_core->isClosed())
        return answerNow<std::vector<Agent>>(locked);
    // This list needs no validation on the way out: save() and upsert() put only validated lists
    // into it, and removing agents cannot break a limit.
    if (!m_core->storage())
        return answerNow<std::vector<Agent>>(m_transient);
    return LocalStoreCore::perform<std::vector<Agent>>(
        m_core, [](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<std::vector<Agent>> {
            QM_TRY(auto agents, readAgents(storage, lock));
            QM_CHECK(validate(agents));
            return agents;
        });
}

QCoro::Task<Result<void>> AgentStore::save(std::vector<Agent> agents)
{
    if (m_core->isClosed())
        return answerNow<void>(locked);
    // Runs before the two ways of storing part, so an invalid list neither replaces m_transient
    // nor queues file work.
    if (auto valid = validate(agents); !valid)
        return answerNow<void>(valid.error());
    if (!m_core->storage()) {
        m_transient = std::move(agents);
        return answerNow<void>({});
    }
    return LocalStoreCore::perform<void>(m_core,
        [agents = std::move(agents)](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<void> {
            // A stored record that does not read is never overwritten.
            QM_CHECK(readAgents(storage, lock));
            return writeAgents(storage, lock, agents);
        });
}

QCoro::Task<Result<void>> AgentStore::upsert(Agent agent)
{
    if (m_core->isClosed())
        return answerNow<void>(locked);
    if (!m_core->storage()) {
        // The change is made on a copy that replaces the list only once it is valid, so a refused
        // agent leaves m_transient as it was.
        std::vector<Agent> changed = m_transient;
        insert(agent, changed);
        if (auto valid = validate(changed); !valid)
            return answerNow<void>(valid.error());
        m_transient = std::move(changed);
        return answerNow<void>({});
    }
    return LocalStoreCore::perform<void>(m_core,
        [agent = std::move(agent)](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<void> {
            QM_TRY(auto agents, readAgents(storage, lock));
            // The merged list is validated, not just the new agent. Replacing one of 100 agents
            // passes while appending another fails, and a different stored agent outside the
            // limits refuses the change too.
            insert(agent, agents);
            QM_CHECK(validate(agents));
            return writeAgents(storage, lock, agents);
        });
}

QCoro::Task<Result<void>> AgentStore::deleteAgent(Uuid id)
{
    if (m_core->isClosed())
        return answerNow<void>(locked);
    // Captures the identifier by value, because the queued work takes a copy of this lambda and
    // runs after the call's own frame may be gone.
    const auto matches = [id](const Agent& agent) { return agent.id == id; };
    if (!m_core->storage()) {
        std::erase_if(m_transient, matches);
        return answerNow<void>({});
    }
    return LocalStoreCore::perform<void>(
        m_core, [matches](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<void> {
            QM_TRY(auto agents, readAgents(storage, lock));
            std::erase_if(agents, matches);
            return writeAgents(storage, lock, agents);
        });
}

QCoro::Task<Result<void>> AgentStore::importLegacy(QUrl url)
{
    // There is no branch for the in-memory list here; answering for a store without storage is
    // left to perform().
    return LocalStoreCore::perform<void>(
        m_core, [url = std::move(url)](const EncryptedLocalStorage& storage, const StorageLock& lock) {
            return importFile(storage, lock, url);
        });
}

QCoro::Task<void> AgentStore::close()
{
    // Clearing does not disturb queued writes, since their lambdas hold their own copies of the
    // agents.
    m_transient.clear();
    return LocalStoreCore::close(m_core);
}

QCoro::Task<Result<void>> AgentStore::forgetLocalData()
{
    if (m_core->isClosed())
        return answerNow<void>(locked);
    if (!m_core->storage()) {
        m_transient.clear();
        return answerNow<void>({});
    }
    // Only this one record goes and the store stays open, unlike ProjectStore::forgetLocalData(),
    // which removes the shared folder and closes.
    return LocalStoreCore::perform<void>(m_core, [](const EncryptedLocalStorage& storage, const StorageLock& lock) {
        return storage.remove(lock, recordName);
    });
}

// Uses no member state, so it may run on the calling thread as well as inside the queued lambdas.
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
        // Sizes count bytes, not characters: 200 characters of four bytes each fill the 800.
        // Surrounding white space counts here, whereas AgentDraft::validated() trims the name
        // before measuring it.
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
    // Replacing in place keeps the agent's position: putting a changed b into a, b, c leaves the
    // order alone, while a new d goes to the end.
    const auto existing = std::find_if(list.begin(), list.end(), [&](const Agent& each) { return each.id == agent.id; });
    if (existing != list.end())
        *existing = agent;
    else
        list.push_back(agent);
}

} // namespace qm
