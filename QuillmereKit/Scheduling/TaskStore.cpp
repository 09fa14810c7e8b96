/*
 * Keeps one account's scheduled tasks and run history, either as two encrypted records or, without
 * an account, as one snapshot in memory. Loading, saving and forgetting refuse a closed store and
 * serve the in-memory case directly in the call; file work goes to LocalStoreCore as a function
 * that receives the storage and its lock. Those functions capture values and not the store, so
 * queued work does not depend on the store still existing. Both saves and the import run
 * readSnapshot before they write, and reading, saving and importing share the same limit and
 * duplicate checks.
 */
#include "QuillmereKit/Scheduling/TaskStore.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LegacyLocalImport.h"
#include "QuillmereKit/Storage/LocalStoreCore.h"
#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Support/WorkspaceError.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace qm {

namespace {

const LocalPrivacyError tasksLocked{LocalPrivacyError::locked};

// Returns both records only if both hold up, and counts an absent record as empty. A damaged
// history therefore also blocks saving tasks, and a damaged task record blocks saving runs.
Result<TaskStoreSnapshot> readSnapshot(const EncryptedLocalStorage& storage, const StorageLock& lock)
{
    QM_TRY(auto stored, storage.read<StoredTasks>(lock, TaskStore::tasksRecord));
    QM_TRY(const auto runsJson, storage.readJson(lock, TaskStore::runsRecord));
    std::vector<TaskRun> runs;
    if (runsJson) {
        auto decoded = runsFromJson(*runsJson);
        if (!decoded)
            return LocalPrivacyError{LocalPrivacyError::corrupt};
        runs = std::move(*decoded);
    }
    TaskStoreSnapshot snapshot { stored ? std::move(*stored) : StoredTasks(), {} };
    QM_CHECK(TaskStore::validate(snapshot.schedules));
    // Checked on the full list, before trim() could drop one of two runs that share an identifier.
    if (TaskStore::hasDuplicateRunIDs(runs))
        return LocalPrivacyError{LocalPrivacyError::corrupt};
    // A stored history with too many runs for a task is cut here rather than refused, unlike a
    // task list beyond maxTasks.
    snapshot.runs = TaskStore::trim(runs);
    return snapshot;
}

// A legacy file's JSON, or nullopt when nothing is at the path (a link there is opened, and refused).
Result<std::optional<Json>> readLegacyFile(const std::filesystem::path& path)
{
    std::error_code error;
    // symlink_status does not follow a link, so a dangling link does not pass for a missing file.
    // If the status cannot be read, the type is not not_found either, and the open below decides.
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::optional<Json>();
    QM_TRY(const int opened, LegacyLocalImport::open(QUrl::fromLocalFile(QString::fromStdString(path.string()))));
    const FileDescriptor fd(opened);
    QM_TRY(const std::string bytes, LegacyLocalImport::read(fd.get()));
    QM_TRY(Json json, parseJson(bytes));
    return std::optional<Json>(std::move(json));
}

// Reads and checks everything before the first write, so a bad second file leaves the store as it
// was. A missing legacy file yields an empty list, which is written like any other.
Result<void> importFolder(
    const EncryptedLocalStorage& storage, const StorageLock& lock, const std::filesystem::path& folder)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    QM_TRY(const TaskStoreSnapshot current, readSnapshot(storage, lock));
    if (!current.schedules.tasks.empty() || !current.runs.empty())
        return invalid;
    // Also catches the empty path that importLegacy passes for a URL that is not a local file.
    if (!folder.is_absolute())
        return WorkspaceError{WorkspaceError::invalidPath};

    QM_TRY(const auto tasksJson, readLegacyFile(folder / TaskStore::legacyTasksFile));
    StoredTasks tasks;
    if (tasksJson) {
        QM_TRY(tasks, StoredTasks::fromJson(*tasksJson));
    }
    QM_TRY(const auto runsJson, readLegacyFile(folder / TaskStore::legacyRunsFile));
    std::vector<TaskRun> runs;
    if (runsJson) {
        QM_TRY(runs, runsFromJson(*runsJson));
    }
    // Changed before the write, so an imported task is never stored as enabled.
    for (ScheduledTask& task : tasks.tasks)
        task.enabled = false;
    QM_CHECK(TaskStore::validate(tasks));
    if (TaskStore::hasDuplicateRunIDs(runs))
        return invalid;
    QM_CHECK(storage.write(lock, tasks, TaskStore::tasksRecord));
    return storage.writeJson(lock, runsToJson(TaskStore::trim(runs)), TaskStore::runsRecord);
}

} // namespace

TaskStore::TaskStore(std::optional<std::filesystem::path> directory, std::optional<LocalAccountContext> context,
    std::shared_ptr<LocalKeyStore> keys)
    : m_context(std::move(context))
{
    // An explicit directory wins; otherwise the account decides which default root is used.
    const std::filesystem::path root = directory ? *directory
        : m_context                              ? ApplicationDataFolder::localDataRoot()
                                                 : ApplicationDataFolder::location();
    // Left empty without an account. The other methods test the core's storage for this to choose
    // between files and m_transient.
    std::optional<EncryptedLocalStorage> storage;
    if (m_context) {
        storage.emplace(root, *m_context, std::move(keys));
        // Taken now, because the storage is moved into the core below.
        m_directory = storage->accountFolder();
    } else {
        m_directory = root;
    }
    // One thread, so a task record saved before a history is written before it.
    m_core = std::make_shared<LocalStoreCore>(
        std::move(storage), QStringLiteral("com.quillmere.Quillmere.scheduling-store"));
}

// Operations still waiting end with locked; the queued file work finishes on its own.
TaskStore::~TaskStore() { m_core->markClosed(); }

QCoro::Task<Result<TaskStoreSnapshot>> TaskStore::load()
{
    if (m_core->isClosed())
        return answerNow<TaskStoreSnapshot>(tasksLocked);
    if (!m_core->storage())
        return answerNow<TaskStoreSnapshot>(m_transient);
    return LocalStoreCore::perform<TaskStoreSnapshot>(m_core, readSnapshot);
}

QCoro::Task<Result<void>> TaskStore::saveTasks(StoredTasks stored)
{
    if (m_core->isClosed())
        return answerNow<void>(tasksLocked);
    // Checked before the two cases part, so the in-memory store keeps the same limits as the
    // files.
    if (auto valid = validate(stored); !valid)
        return answerNow<void>(valid.error());
    if (!m_core->storage()) {
        m_transient.schedules = std::move(stored);
        return answerNow<void>({});
    }
    // The function owns the tasks, since it runs later on the worker thread, after this call has
    // returned.
    return LocalStoreCore::perform<void>(m_core,
        [stored = std::move(stored)](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<void> {
            // What is stored must read and pass the limits before it is replaced.
            QM_CHECK(readSnapshot(storage, lock));
            return storage.write(lock, stored, tasksRecord);
        });
}

QCoro::Task<Result<void>> TaskStore::saveRuns(std::vector<TaskRun> runs)
{
    if (m_core->isClosed())
        return answerNow<void>(tasksLocked);
    std::vector<TaskRun> trimmed = trim(runs);
    // Looks at the list as given, not the trimmed one, so a duplicate is refused even if trimming
    // would have hidden it.
    if (hasDuplicateRunIDs(runs))
        return answerNow<void>(LocalPrivacyError{LocalPrivacyError::invalidRecord});
    if (!m_core->storage()) {
        // The in-memory history drops previews, so load() does not give them back without an
        // account.
        for (TaskRun& run : trimmed)
            run.preview.reset();
        m_transient.runs = std::move(trimmed);
        return answerNow<void>({});
    }
    return LocalStoreCore::perform<void>(m_core,
        [trimmed = std::move(trimmed)](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<void> {
            QM_CHECK(readSnapshot(storage, lock));
            return storage.writeJson(lock, runsToJson(trimmed), runsRecord);
        });
}

QCoro::Task<Result<void>> TaskStore::importLegacy(QUrl folder)
{
    // Anything but an absolute local path is refused in the body: an empty or relative one would be
    // looked up in the working folder.
    const std::filesystem::path path = folder.isLocalFile() ? folder.toLocalFile().toStdString() : std::string();
    return LocalStoreCore::perform<void>(m_core, [path](const EncryptedLocalStorage& storage, const StorageLock& lock) {
        return importFolder(storage, lock, path);
    });
}

QCoro::Task<void> TaskStore::close()
{
    m_transient = {};
    return LocalStoreCore::close(m_core);
}

QCoro::Task<Result<void>> TaskStore::forgetLocalData()
{
    if (m_core->isClosed())
        return answerNow<void>(tasksLocked);
    if (!m_core->storage()) {
        m_transient = {};
        return answerNow<void>({});
    }
    return LocalStoreCore::perform<void>(
        m_core, [](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<void> {
        // Nothing is read first, so records that no longer decode can still be removed. If
        // removing the tasks fails, the history stays.
        QM_CHECK(storage.remove(lock, tasksRecord));
        return storage.remove(lock, runsRecord);
    });
}

// Works in two sorts: the first decides which runs survive the limit, the second puts the
// survivors in their final order.
std::vector<TaskRun> TaskStore::trim(const std::vector<TaskRun>& runs)
{
    // Sorts pointers into the caller's list, so only the runs that are kept get copied, at the
    // end.
    std::vector<const TaskRun*> order;
    order.reserve(runs.size());
    for (const TaskRun& run : runs)
        order.push_back(&run);
    // Pending runs come first so that newer finished ones cannot push them out. The identifier
    // settles equal starts, which makes the choice independent of the input order.
    std::sort(order.begin(), order.end(), [](const TaskRun* a, const TaskRun* b) {
        const bool aPending = isPending(a->status);
        const bool bPending = isPending(b->status);
        if (aPending != bPending)
            return aPending;
        if (a->startedAt != b->startedAt)
            return a->startedAt > b->startedAt;
        return a->id < b->id; // the byte order of the identifiers is the order of their upper-case text
    });

    std::unordered_map<Uuid, std::size_t> keptPerTask;
    std::vector<const TaskRun*> kept;
    kept.reserve(order.size());
    for (const TaskRun* run : order) {
        std::size_t& count = keptPerTask[run->taskID];
        // With 60 runs of one task, 2 of them pending, both pending runs stay along with the 48
        // latest others. Beyond 50 pending runs, the oldest pending ones go too.
        if (count < maxRunsPerTask) {
            ++count;
            kept.push_back(run);
        }
    }
    // Stable, so runs with equal starts stay as the first sort left them: pending ones ahead, then
    // by identifier.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TaskRun* a, const TaskRun* b) { return a->startedAt > b->startedAt; });

    std::vector<TaskRun> result;
    result.reserve(kept.size());
    for (const TaskRun* run : kept)
        result.push_back(*run);
    return result;
}

bool TaskStore::hasDuplicateRunIDs(const std::vector<TaskRun>& runs)
{
    std::unordered_set<Uuid> seen;
    seen.reserve(runs.size());
    for (const TaskRun& run : runs) {
        if (!seen.insert(run.id).second)
            return true;
    }
    return false;
}

Result<void> TaskStore::validate(const StoredTasks& stored)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    // The limits are inclusive: 100 tasks pass and 101 fail.
    if (stored.tasks.size() > maxTasks || stored.claimedRuns.size() > maxClaimedRuns)
        return invalid;
    std::unordered_set<Uuid> taskIDs;
    for (const ScheduledTask& task : stored.tasks) {
        if (!taskIDs.insert(task.id).second)
            return invalid;
    }
    if (hasDuplicateRunIDs(stored.claimedRuns))
        return invalid;
    for (const ScheduledTask& task : stored.tasks) {
        // Sizes count bytes, not characters: a name of 400 two-byte letters just fits into 800,
        // and one more letter is refused.
        if (task.name.empty() || task.name.size() > maxNameBytes)
            return invalid;
        if (task.prompt.empty() || task.prompt.size() > maxPromptBytes)
            return invalid;
    }
    return {};
}

} // namespace qm
