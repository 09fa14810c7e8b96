#include "QuillmereKit/Scheduling/TaskStore.h"

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Storage/ApplicationDataFolder.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/LegacyLocalImport.h"
#include "QuillmereKit/Storage/LocalPrivacyError.h"
#include "QuillmereKit/Support/FileDescriptor.h"
#include "QuillmereKit/Tools/WorkspaceError.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace qm {

// What an operation touches after its file work: held by the operation itself, so the store may go
// away meanwhile. Touched only on the store's thread; the file thread gets copies.
struct TaskStore::Core {
    Core()
    {
        fileThread.setMaxThreadCount(1);
        fileThread.setObjectName(QStringLiteral("com.quillmere.Quillmere.scheduling-store"));
    }

    std::optional<EncryptedLocalStorage> storage;
    TaskStoreSnapshot transient;
    bool closed = false;
    // One thread, so file work runs in the order it was asked for: a task record saved before a
    // history is written before it.
    QThreadPool fileThread;
};

namespace {

const LocalPrivacyError locked{LocalPrivacyError::locked};

// The one road to the disk: `body` runs on the file thread under the account folder's lock.
template <class T>
QCoro::Task<Result<T>> perform(std::shared_ptr<TaskStore::Core> core,
    std::function<Result<T>(const EncryptedLocalStorage&, const StorageLock&)> body)
{
    if (core->closed || !core->storage)
        co_return locked;
    std::function<Result<T>()> work = [storage = *core->storage, body = std::move(body)]() -> Result<T> {
        QM_TRY(const StorageLock lock, storage.lock());
        return body(storage, lock);
    };
    auto job = runBlocking<T>(core->fileThread, std::move(work));
    auto result = co_await std::move(job);
    if (result && core->closed)
        co_return locked; // even when the work has written its record
    co_return result;
}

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
    if (TaskStore::hasDuplicateRunIDs(runs))
        return LocalPrivacyError{LocalPrivacyError::corrupt};
    snapshot.runs = TaskStore::trim(runs);
    return snapshot;
}

// A legacy file's JSON, or nullopt when nothing is at the path (a link there is opened, and refused).
Result<std::optional<Json>> readLegacyFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::optional<Json>();
    QM_TRY(const int opened, LegacyLocalImport::open(QUrl::fromLocalFile(QString::fromStdString(path.string()))));
    const FileDescriptor fd(opened);
    QM_TRY(const std::string bytes, LegacyLocalImport::read(fd.get()));
    QM_TRY(Json json, parseJson(bytes));
    return std::optional<Json>(std::move(json));
}

Result<bool> importFolder(
    const EncryptedLocalStorage& storage, const StorageLock& lock, const std::filesystem::path& folder)
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    QM_TRY(const TaskStoreSnapshot current, readSnapshot(storage, lock));
    if (!current.schedules.tasks.empty() || !current.runs.empty())
        return invalid;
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
    for (ScheduledTask& task : tasks.tasks)
        task.enabled = false;
    QM_CHECK(TaskStore::validate(tasks));
    if (TaskStore::hasDuplicateRunIDs(runs))
        return invalid;
    QM_CHECK(storage.write(lock, tasks, TaskStore::tasksRecord));
    QM_CHECK(storage.writeJson(lock, runsToJson(TaskStore::trim(runs)), TaskStore::runsRecord));
    return true;
}

Result<void> done(const Result<bool>& result)
{
    if (!result)
        return result.error();
    return {};
}

} // namespace

TaskStore::TaskStore(std::optional<std::filesystem::path> directory, std::optional<LocalAccountContext> context,
    std::shared_ptr<LocalKeyStore> keys)
    : m_context(std::move(context))
    , m_core(std::make_shared<Core>())
{
    const std::filesystem::path root = directory ? *directory
        : m_context                              ? ApplicationDataFolder::localDataRoot()
                                                 : ApplicationDataFolder::location();
    if (m_context) {
        m_core->storage.emplace(root, *m_context, std::move(keys));
        m_directory = m_core->storage->accountFolder();
    } else {
        m_directory = root;
    }
}

TaskStore::~TaskStore()
{
    // Operations still waiting end with `locked`; the queued file work finishes on its own.
    m_core->closed = true;
    m_core->transient = {};
}

QCoro::Task<Result<TaskStoreSnapshot>> TaskStore::load()
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    if (!core->storage)
        co_return TaskStoreSnapshot(core->transient);
    auto read = perform<TaskStoreSnapshot>(core, readSnapshot);
    co_return co_await std::move(read);
}

QCoro::Task<Result<void>> TaskStore::saveTasks(StoredTasks stored)
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    QM_CO_CHECK(validate(stored));
    if (!core->storage) {
        core->transient.schedules = std::move(stored);
        co_return Result<void>();
    }
    auto written = perform<bool>(core,
        [stored = std::move(stored)](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<bool> {
            // What is stored must read and pass the limits before it is replaced.
            QM_CHECK(readSnapshot(storage, lock));
            QM_CHECK(storage.write(lock, stored, tasksRecord));
            return true;
        });
    co_return done(co_await std::move(written));
}

QCoro::Task<Result<void>> TaskStore::saveRuns(std::vector<TaskRun> runs)
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    std::vector<TaskRun> trimmed = trim(runs);
    if (hasDuplicateRunIDs(runs))
        co_return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    if (!core->storage) {
        for (TaskRun& run : trimmed)
            run.preview.reset();
        core->transient.runs = std::move(trimmed);
        co_return Result<void>();
    }
    auto written = perform<bool>(core,
        [trimmed = std::move(trimmed)](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<bool> {
            QM_CHECK(readSnapshot(storage, lock));
            QM_CHECK(storage.writeJson(lock, runsToJson(trimmed), runsRecord));
            return true;
        });
    co_return done(co_await std::move(written));
}

QCoro::Task<Result<void>> TaskStore::importLegacy(QUrl folder)
{
    const auto core = m_core;
    // Anything but an absolute local path is refused in the body: an empty or relative one would be
    // looked up in the working folder.
    const std::filesystem::path path = folder.isLocalFile() ? folder.toLocalFile().toStdString() : std::string();
    auto imported
        = perform<bool>(core, [path](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<bool> {
              return importFolder(storage, lock, path);
          });
    co_return done(co_await std::move(imported));
}

QCoro::Task<void> TaskStore::close()
{
    const auto core = m_core;
    core->closed = true;
    core->transient = {};
    // Behind every job queued before: when it runs, no file work of this store is left.
    auto drained = runBlocking<bool>(core->fileThread, [] { return Result<bool>(true); });
    (void)co_await std::move(drained);
}

QCoro::Task<Result<void>> TaskStore::forgetLocalData()
{
    const auto core = m_core;
    if (core->closed)
        co_return locked;
    if (core->storage) {
        auto removed
            = perform<bool>(core, [](const EncryptedLocalStorage& storage, const StorageLock& lock) -> Result<bool> {
                  QM_CHECK(storage.remove(lock, tasksRecord));
                  QM_CHECK(storage.remove(lock, runsRecord));
                  return true;
              });
        QM_CO_CHECK(done(co_await std::move(removed)));
    }
    core->transient = {};
    co_return Result<void>();
}

std::vector<TaskRun> TaskStore::trim(const std::vector<TaskRun>& runs)
{
    std::vector<const TaskRun*> order;
    order.reserve(runs.size());
    for (const TaskRun& run : runs)
        order.push_back(&run);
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
        if (count < maxRunsPerTask) {
            ++count;
            kept.push_back(run);
        }
    }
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
        if (task.name.empty() || task.name.size() > maxNameBytes)
            return invalid;
        if (task.prompt.empty() || task.prompt.size() > maxPromptBytes)
            return invalid;
    }
    return {};
}

} // namespace qm
