#pragma once

#include "QuillmereKit/Scheduling/StoredTasks.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QUrl>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

class LocalKeyStore;
class LocalStoreCore;

// One account's scheduled tasks and run history: the encrypted records "scheduled-tasks" (a
// StoredTasks) and "task-runs" (the history, as trim() orders it). Without an account it keeps one
// snapshot in memory and touches no file.
//
// Confined to the thread that made it. Every file touch runs on the store's own worker thread, one
// after another in the order asked, inside the account folder's ".storage-lock", which the
// account's other stores take too. No copy is kept: each operation reads and verifies both records
// afresh, and each save reads both before it writes one, so a damaged or over-limit record is never
// overwritten. Limits are checked before any file is touched.
//
// Once closed (or destroyed), every operation fails with LocalPrivacyError::locked, and so does one
// whose file work succeeded after the close began, even if it wrote its record (LocalStoreCore). An
// operation that is waiting when the store goes away still receives its answer.
class TaskStore {
public:
    static constexpr std::size_t maxTasks = 100;
    static constexpr std::size_t maxClaimedRuns = 5000;
    static constexpr std::size_t maxNameBytes = 800;
    static constexpr std::size_t maxPromptBytes = 131'072;
    static constexpr std::size_t maxRunsPerTask = 50;
    static constexpr std::string_view tasksRecord = "scheduled-tasks";
    static constexpr std::string_view runsRecord = "task-runs";
    static constexpr std::string_view legacyTasksFile = "scheduled-tasks.json";
    static constexpr std::string_view legacyRunsFile = "task-runs.json";

    // `directory` is the root of the account folders; without one, the application's data folder
    // followed by "Local" (with an account) or the data folder itself (without).
    TaskStore(std::optional<std::filesystem::path> directory, std::optional<LocalAccountContext> context,
        std::shared_ptr<LocalKeyStore> keys);
    ~TaskStore();
    TaskStore(const TaskStore&) = delete;
    TaskStore& operator=(const TaskStore&) = delete;

    // The account folder (<root>/<storageID>), or the root without an account.
    const std::filesystem::path& directory() const { return m_directory; }
    const std::optional<LocalAccountContext>& context() const { return m_context; }

    // Both records, validated, the runs trimmed (in memory: the snapshot as it is). No records read
    // as an empty snapshot. A task record beyond the limits is invalidRecord; two stored runs with
    // one identifier, or a record that does not verify or decode, corrupt.
    QCoro::Task<Result<TaskStoreSnapshot>> load();
    // Validates, then replaces the task record.
    QCoro::Task<Result<void>> saveTasks(StoredTasks stored);
    // Trims and replaces the history; two runs with one identifier are invalidRecord.
    QCoro::Task<Result<void>> saveRuns(std::vector<TaskRun> runs);
    // Fills a store that holds no task and no run (claimed runs and fire marks do not count) from the
    // legacy plain "scheduled-tasks.json" and "task-runs.json" in `folder`; a missing file is empty.
    // Imported tasks arrive paused. Nothing is written unless both files read and pass the limits.
    QCoro::Task<Result<void>> importLegacy(QUrl folder);
    // Closes the store and waits for its queued file work. Never fails; may be called again.
    QCoro::Task<void> close();
    // Removes both records (the task record first); the store stays open.
    QCoro::Task<Result<void>> forgetLocalData();

    // The history as stored: pending runs first when choosing, at most 50 runs per task identifier
    // (whether or not the task still exists), then latest start first. Equal starts keep the order
    // of their identifiers' text.
    static std::vector<TaskRun> trim(const std::vector<TaskRun>& runs);

    // The record's limits (each LocalPrivacyError::invalidRecord): at most 100 tasks and 5000
    // claimed runs, unique task and claimed-run identifiers, and per task a name of 1 to 800 bytes
    // and a prompt of 1 to 131,072 bytes, neither trimmed. Nothing else is checked.
    static Result<void> validate(const StoredTasks& stored);

    // Whether two runs of the list share an identifier.
    static bool hasDuplicateRunIDs(const std::vector<TaskRun>& runs);

private:
    std::filesystem::path m_directory;
    std::optional<LocalAccountContext> m_context;
    TaskStoreSnapshot m_transient; // the snapshot of the in-memory store
    std::shared_ptr<LocalStoreCore> m_core;
};

} // namespace qm
