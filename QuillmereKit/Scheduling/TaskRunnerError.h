#pragma once

#include <string>

namespace qm {

// What a scheduled run reports to the user: every failure of a run but cancellation becomes one of
// these fixed sentences. The service's own message is never shown for a scheduled run.
struct TaskRunnerError {
    enum Kind {
        zeroRetention,
        signedOut,
        insufficientCredits,
        modelUnavailable,
        agentUnavailable,
        saveFailed,
        rateLimited,
        offline,
        failed,
    };
    Kind kind;

    std::string description() const;
    friend bool operator==(const TaskRunnerError&, const TaskRunnerError&) = default;
};

} // namespace qm
