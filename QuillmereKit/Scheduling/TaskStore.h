#pragma once

#include "QuillmereKit/Scheduling/StoredTasks.h"
#include "QuillmereKit/Scheduling/TaskRun.h"
#include "QuillmereKit/Support/Result.h"

#include <cstddef>
#include <vector>

namespace qm {

// One account's scheduled tasks and run history.
class TaskStore {
public:
    static constexpr std::size_t maxTasks = 100;
    static constexpr std::size_t maxClaimedRuns = 5000;
    static constexpr std::size_t maxNameBytes = 800;
    static constexpr std::size_t maxPromptBytes = 131'072;
    static constexpr std::size_t maxRunsPerTask = 50;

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
};

} // namespace qm
