/*
 * Turns each scheduler refusal into its fixed sentence.
 */
#include "QuillmereKit/Scheduling/SchedulerError.h"

namespace qm {

std::string SchedulerError::description() const
{
    switch (kind) {
    case notStarted:
        return "The scheduler has not started.";
    case stopped:
        return "The scheduler has stopped.";
    case taskNotFound:
        return "This scheduled task no longer exists.";
    case storageUnavailable:
        return "Scheduling paused because its files could not be saved.";
    case projectContextUnavailable:
        return "Project context is unavailable. Select the project again before running this task.";
    }
    // Reached only if kind holds a value outside the enumerators; the switch has no default, so
    // compilers can warn when a new kind lacks a sentence.
    return "The scheduler has stopped.";
}

} // namespace qm
