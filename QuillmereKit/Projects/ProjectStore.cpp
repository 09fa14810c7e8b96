/*
 * Stores each project as a record of its own and takes the folder listing as the index, so there
 * is no separate list to keep in step. Public operations check what they can on the calling
 * thread, then give LocalStoreCore::perform a lambda that receives the storage and the held folder
 * lock. Those lambdas capture plain values and not the store, so they can outlive it. A
 * whole-project write may not alter the saved chats; two operations of their own read, change and
 * write back that set under one holding of the lock.
 */
#include "QuillmereKit/Projects/ProjectStore.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/LocalStoreCore.h"
#include "QuillmereKit/Storage/StorageLock.h"
#include "QuillmereKit/Support/LocalizedStandard.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_set>

namespace qm {

namespace {

const LocalPrivacyError corrupt{LocalPrivacyError::corrupt};
const LocalPrivacyError invalidRecord{LocalPrivacyError::invalidRecord};
const LocalPrivacyError quotaExceeded{LocalPrivacyError::quotaExceeded};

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
        // Other stores keep records in the same folder, so a name that does not match is skipped,
        // not refused. The length test also guarantees that the subtraction below cannot wrap
        // around.
        if (text.size() < prefix.size() + extension.size() || !text.starts_with(prefix) || !text.ends_with(extension))
            continue;
        // A matching name whose middle is not an identifier fails the whole scan, and with it
        // list() and upsert().
        const auto id = Uuid::parse(text.substr(prefix.size(), text.size() - prefix.size() - extension.size()));
        if (!id)
            return corrupt;
        // "project-<id>" in upper and in lower case name one record; count it once.
        if (!seen.insert(*id).second)
            continue;
        ids.push_back(*id);
        // Tested after the push, so 100 distinct records pass and the 101st ends the scan.
        if (ids.size() > ProjectStore::maxProjects)
            return quotaExceeded;
    }
    return ids;
}

// The project stored under `id`'s record; one whose stored identifier differs is corrupt.
Result<std::optional<Project>> readProject(const EncryptedLocalStorage& storage, const StorageLock& lock, const Uuid& id)
{
    QM_TRY(std::optional<Project> project, storage.read<Project>(lock, ProjectStore::recordName(id)));
    // A missing record passes through as an empty optional, and each caller decides what that
    // means: list() calls it corrupt, load() returns it, upsert() takes the project as new.
    if (project && project->id != id)
        return corrupt;
    return project;
}

} // namespace

// m_context must copy `context` before it is moved into the storage. Members are initialised in
// the order the class declares them, so m_context has to stay declared before m_core.
ProjectStore::ProjectStore(std::optional<std::filesystem::path> directory, LocalAccountContext context,
                           std::shared_ptr<LocalKeyStore> keys)
    : m_context(context),
      m_core(std::make_shared<LocalStoreCore>(
          EncryptedLocalStorage(directory ? std::move(*directory) : ApplicationDataFolder::localDataRoot(),
                                std::move(context), std::move(keys)),
          QStringLiteral("com.quillmere.Quillmere.projects")))
{
}

// Operations still waiting end with locked; the queued file work finishes on its own.
ProjectStore::~ProjectStore() { m_core->markClosed(); }

bool ProjectStore::isClosed() const { return m_core->isClosed(); }

std::string ProjectStore::recordName(const Uuid& id)
{
    std::string name(recordPrefix);
    // Lower-casing gives each identifier a single record name, whatever case toString() uses. The
    // cast is needed because std::tolower is undefined for negative char values.
    for (char c : id.toString())
        name += char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

QCoro::Task<Result<std::vector<Project>>> ProjectStore::list()
{
    return LocalStoreCore::perform<std::vector<Project>>(m_core, [](const EncryptedLocalStorage& storage, const StorageLock& lock)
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
        // Sorting rows of name and index converts each name to a QString once, not at every
        // comparison, and leaves the projects where they are. With the names "b", "a", "a" at 0,
        // 1, 2 the rows end in the order 1, 2, 0.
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
        // Each index stands in exactly one row, so no project is moved from twice.
        for (const Row& row : rows)
            sorted.push_back(std::move(projects[row.index]));
        return sorted;
    });
}

// Goes straight to the one record instead of scanning the folder, so a damaged record of another
// project does not get in the way.
QCoro::Task<Result<std::optional<Project>>> ProjectStore::load(Uuid id)
{
    return LocalStoreCore::perform<std::optional<Project>>(m_core, [id](const EncryptedLocalStorage& storage, const StorageLock& lock)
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
        return answerNow<void>(valid.error());
    return LocalStoreCore::perform<void>(m_core, [project = std::move(project)](const EncryptedLocalStorage& storage,
                                                                 const StorageLock& lock) -> Result<void> {
        QM_TRY(std::vector<Uuid> ids, projectRecords(storage, lock));
        // The quota concerns only an identifier without a record: with 100 projects stored,
        // replacing one still works.
        if (std::find(ids.begin(), ids.end(), project.id) == ids.end() && ids.size() >= maxProjects)
            return quotaExceeded;
        QM_TRY(std::optional<Project> existing, readProject(storage, lock, project.id));
        // A caller holding a copy made before associateSavedChat() ran gets invalidRecord here,
        // where a plain overwrite would silently drop the added chat. The comparison holds until
        // the write because both happen under the same lock.
        if (!existing ? !project.savedChatIDs.empty() : existing->savedChatIDs != project.savedChatIDs)
            return invalidRecord;
        return storage.write(lock, project, recordName(project.id));
    });
}

QCoro::Task<Result<void>> ProjectStore::associateSavedChat(Uuid projectID, Uuid chatID, bool saveSucceeded,
                                                           LocalRetentionPolicy retention)
{
    if (!saveSucceeded || !retention.canSaveTranscript())
        return answerNow<void>(invalidRecord);
    return LocalStoreCore::perform<void>(m_core, [projectID, chatID](const EncryptedLocalStorage& storage,
                                                      const StorageLock& lock) -> Result<void> {
        QM_TRY(std::optional<Project> project, storage.read<Project>(lock, recordName(projectID)));
        if (!project || project->id != projectID)
            return invalidRecord; // no project to join
        project->savedChatIDs.insert(chatID);
        // Checked after the insert, so that the project is validated in the form in which it is
        // written.
        QM_CHECK(project->validate());
        return storage.write(lock, *project, recordName(projectID));
    });
}

QCoro::Task<Result<void>> ProjectStore::removeSavedChat(Uuid projectID, Uuid chatID)
{
    return LocalStoreCore::perform<void>(m_core, [projectID, chatID](const EncryptedLocalStorage& storage,
                                                      const StorageLock& lock) -> Result<void> {
        QM_TRY(std::optional<Project> project, storage.read<Project>(lock, recordName(projectID)));
        // Ends without a write, so taking a chat out of a deleted project does not bring its
        // record back.
        if (!project)
            return {};
        project->savedChatIDs.erase(chatID);
        return storage.write(lock, *project, recordName(projectID));
    });
}

QCoro::Task<Result<void>> ProjectStore::remove(Uuid id)
{
    return LocalStoreCore::perform<void>(m_core, [id](const EncryptedLocalStorage& storage, const StorageLock& lock) {
        return storage.remove(lock, recordName(id));
    });
}

QCoro::Task<Result<void>> ProjectStore::forgetLocalData()
{
    // The lambda captures nothing and takes the core as a parameter. A coroutine copies its
    // parameters into its own frame, while captures would live in the closure, which is gone once
    // forgetLocalData() returns. The frame's pointer keeps the core alive across the co_await even
    // if the store is destroyed meanwhile.
    auto forget = [](std::shared_ptr<LocalStoreCore> core) -> QCoro::Task<Result<void>> {
        auto forgotten = LocalStoreCore::perform<void>(
            core, [](const EncryptedLocalStorage& storage, const StorageLock& lock) { return storage.forget(lock); });
        Result<void> result = co_await std::move(forgotten);
        // Closing has to wait for the result: work that succeeds on a store already closed is
        // answered with locked.
        if (result)
            core->markClosed();
        co_return result;
    };
    return forget(m_core);
}

QCoro::Task<void> ProjectStore::close() { return LocalStoreCore::close(m_core); }

} // namespace qm
