#include "QuillmereKit/Projects/ProjectStore.h"

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/LocalPrivacyError.h"
#include "QuillmereKit/Storage/StorageLock.h"
#include "QuillmereKit/Support/LocalizedStandard.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QThreadPool>

#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_set>

namespace qm {

// What a running operation keeps alive: it outlives the store when the store goes away mid-call.
struct ProjectStore::State {
    explicit State(EncryptedLocalStorage records) : storage(std::move(records))
    {
        queue.setMaxThreadCount(1); // one piece of file work at a time, in the order queued
        queue.setObjectName(QStringLiteral("com.quillmere.Quillmere.projects"));
    }
    ~State() { queue.waitForDone(); }

    const EncryptedLocalStorage storage;
    QThreadPool queue;
    bool closed = false; // only touched on the store's own thread
};

namespace {

const LocalPrivacyError locked{LocalPrivacyError::locked};
const LocalPrivacyError corrupt{LocalPrivacyError::corrupt};
const LocalPrivacyError invalidRecord{LocalPrivacyError::invalidRecord};
const LocalPrivacyError quotaExceeded{LocalPrivacyError::quotaExceeded};

template <class T>
using FileWork = std::function<Result<T>(const EncryptedLocalStorage&, const StorageLock&)>;

// The path of every operation's file work. The closed test and the queuing happen in one step on the
// store's thread (runBlocking hands the work over before it first suspends), so work admitted before
// close() is queued ahead of close()'s own empty block.
template <class T, class State>
QCoro::Task<Result<T>> perform(std::shared_ptr<State> state, FileWork<T> work)
{
    if (state->closed)
        co_return locked;
    std::function<Result<T>()> job = [storage = state->storage, work = std::move(work)]() -> Result<T> {
        QM_TRY(StorageLock lock, storage.lock());
        return work(storage, lock); // the lock is released when `lock` goes
    };
    Result<T> result = co_await runBlocking<T>(state->queue, std::move(job));
    if (result && state->closed)
        co_return locked; // what the work changed on disk stands
    co_return result;
}

// The identifiers of the project records in the account folder, in the folder's order.
Result<std::vector<Uuid>> projectRecords(const EncryptedLocalStorage& storage, const StorageLock& lock)
{
    QM_TRY(std::vector<std::string> names, storage.entryNames(lock));
    const std::string_view prefix = ProjectStore::recordPrefix;
    const std::string_view extension = EncryptedLocalStorage::recordExtension;
    std::vector<Uuid> ids;
    std::unordered_set<Uuid> seen;
    for (const std::string& name : names) {
        const std::string_view text(name);
        if (text.size() < prefix.size() + extension.size() || !text.starts_with(prefix) || !text.ends_with(extension))
            continue;
        const auto id = Uuid::parse(text.substr(prefix.size(), text.size() - prefix.size() - extension.size()));
        if (!id)
            return corrupt;
        // "project-<id>" in upper and in lower case name one record; count it once.
        if (!seen.insert(*id).second)
            continue;
        ids.push_back(*id);
        if (ids.size() > ProjectStore::maxProjects)
            return quotaExceeded;
    }
    return ids;
}

// The project stored under `id`'s record; one whose stored identifier differs is corrupt.
Result<std::optional<Project>> readProject(const EncryptedLocalStorage& storage, const StorageLock& lock, const Uuid& id)
{
    QM_TRY(std::optional<Project> project, storage.read<Project>(lock, ProjectStore::recordName(id)));
    if (project && project->id != id)
        return corrupt;
    return project;
}

} // namespace

ProjectStore::ProjectStore(std::optional<std::filesystem::path> directory, LocalAccountContext context,
                           std::shared_ptr<LocalKeyStore> keys)
    : m_context(context),
      m_state(std::make_shared<State>(EncryptedLocalStorage(directory ? std::move(*directory)
                                                                      : ApplicationDataFolder::localDataRoot(),
                                                            std::move(context), std::move(keys))))
{
}

ProjectStore::~ProjectStore() { m_state->closed = true; }

bool ProjectStore::isClosed() const { return m_state->closed; }

std::string ProjectStore::recordName(const Uuid& id)
{
    std::string name(recordPrefix);
    for (char c : id.toString())
        name += char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

QCoro::Task<Result<std::vector<Project>>> ProjectStore::list()
{
    return perform<std::vector<Project>>(m_state, [](const EncryptedLocalStorage& storage, const StorageLock& lock)
                                                      -> Result<std::vector<Project>> {
        QM_TRY(std::vector<Uuid> ids, projectRecords(storage, lock));
        std::vector<Project> projects;
        projects.reserve(ids.size());
        for (const Uuid& id : ids) {
            QM_TRY(std::optional<Project> project, readProject(storage, lock, id));
            if (!project)
                return corrupt; // listed a moment ago: the folder changed under the lock
            QM_CHECK(project->validate());
            projects.push_back(std::move(*project));
        }
        struct Row {
            QString name;
            std::size_t index;
        };
        std::vector<Row> rows;
        rows.reserve(projects.size());
        for (std::size_t index = 0; index < projects.size(); ++index)
            rows.push_back({utf8::toQString(projects[index].name), index});
        const QCollator collator = localizedStandardCollator();
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Row& a, const Row& b) { return collator.compare(a.name, b.name) < 0; });
        std::vector<Project> sorted;
        sorted.reserve(projects.size());
        for (const Row& row : rows)
            sorted.push_back(std::move(projects[row.index]));
        return sorted;
    });
}

QCoro::Task<Result<std::optional<Project>>> ProjectStore::load(Uuid id)
{
    return perform<std::optional<Project>>(m_state, [id](const EncryptedLocalStorage& storage, const StorageLock& lock)
                                                         -> Result<std::optional<Project>> {
        QM_TRY(std::optional<Project> project, readProject(storage, lock, id));
        if (project)
            QM_CHECK(project->validate());
        return project;
    });
}

QCoro::Task<Result<void>> ProjectStore::upsert(Project project)
{
    // Argument errors come first, on a closed store too.
    if (auto valid = project.validate(); !valid)
        return [](Error error) -> QCoro::Task<Result<void>> { co_return error; }(valid.error());
    return perform<void>(m_state, [project = std::move(project)](const EncryptedLocalStorage& storage,
                                                                 const StorageLock& lock) -> Result<void> {
        QM_TRY(std::vector<Uuid> ids, projectRecords(storage, lock));
        if (std::find(ids.begin(), ids.end(), project.id) == ids.end() && ids.size() >= maxProjects)
            return quotaExceeded;
        QM_TRY(std::optional<Project> existing, readProject(storage, lock, project.id));
        if (!existing ? !project.savedChatIDs.empty() : existing->savedChatIDs != project.savedChatIDs)
            return invalidRecord;
        return storage.write(lock, project, recordName(project.id));
    });
}

QCoro::Task<Result<void>> ProjectStore::associateSavedChat(Uuid projectID, Uuid chatID, bool saveSucceeded,
                                                           LocalRetentionPolicy retention)
{
    if (!saveSucceeded || !retention.canSaveTranscript())
        return [](Error error) -> QCoro::Task<Result<void>> { co_return error; }(invalidRecord);
    return perform<void>(m_state, [projectID, chatID](const EncryptedLocalStorage& storage,
                                                      const StorageLock& lock) -> Result<void> {
        QM_TRY(std::optional<Project> project, storage.read<Project>(lock, recordName(projectID)));
        if (!project || project->id != projectID)
            return invalidRecord; // no project to join
        project->savedChatIDs.insert(chatID);
        QM_CHECK(project->validate());
        return storage.write(lock, *project, recordName(projectID));
    });
}

QCoro::Task<Result<void>> ProjectStore::removeSavedChat(Uuid projectID, Uuid chatID)
{
    return perform<void>(m_state, [projectID, chatID](const EncryptedLocalStorage& storage,
                                                      const StorageLock& lock) -> Result<void> {
        QM_TRY(std::optional<Project> project, storage.read<Project>(lock, recordName(projectID)));
        if (!project)
            return {};
        project->savedChatIDs.erase(chatID);
        return storage.write(lock, *project, recordName(projectID));
    });
}

QCoro::Task<Result<void>> ProjectStore::remove(Uuid id)
{
    return perform<void>(m_state, [id](const EncryptedLocalStorage& storage, const StorageLock& lock) {
        return storage.remove(lock, recordName(id));
    });
}

QCoro::Task<Result<void>> ProjectStore::forgetLocalData()
{
    auto forget = [](std::shared_ptr<State> state) -> QCoro::Task<Result<void>> {
        Result<void> result = co_await perform<void>(state, [](const EncryptedLocalStorage& storage,
                                                               const StorageLock& lock) { return storage.forget(lock); });
        if (result)
            state->closed = true;
        co_return result;
    };
    return forget(m_state);
}

QCoro::Task<void> ProjectStore::close()
{
    m_state->closed = true;
    auto drain = [](std::shared_ptr<State> state) -> QCoro::Task<void> {
        // The queue runs in order: once this empty block has run, every block queued before it has.
        (void)co_await runBlocking<void>(state->queue, []() -> Result<void> { return {}; });
    };
    return drain(m_state);
}

} // namespace qm
