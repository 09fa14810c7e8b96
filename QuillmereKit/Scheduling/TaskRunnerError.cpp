/*
 * Maps each kind of run failure to the fixed sentence shown to the user, without adding any detail
 * from the failure itself.
 */
#include "QuillmereKit/Scheduling/TaskRunnerError.h"

namespace qm {

std::string TaskRunnerError::description() const
{
    // There is no default label, so a compiler can warn when a new kind has no sentence.
    switch (kind) {
    case zeroRetention:
        return "Saving is off while Zero Data Retention is on.";
    case signedOut:
        return "Sign in to run this task.";
    case insufficientCredits:
        return "Add credits to run this task.";
    case modelUnavailable:
        return "This task's model is unavailable. Choose an available model.";
    case agentUnavailable:
        return "This task's agent no longer exists. Choose an agent.";
    case saveFailed:
        return "The response finished, but its result chat could not be saved. This run may still have used "
               "credits.";
    case rateLimited:
        return "Too many requests. Wait before running this task again.";
    case offline:
        return "Quillmere could not be reached. Check your connection before running this task again.";
    case failed:
        return "The task could not finish. Try running it again.";
    }
    // Reached only by a value outside the enum, which gets the same general sentence as failed.
    return "The task could not finish. Try running it again.";
}

} // namespace qm
