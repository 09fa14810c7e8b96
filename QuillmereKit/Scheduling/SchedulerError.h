#pragma once

#include <string>

namespace qm {

// The scheduler's own refusals and its project check; each shows as one fixed sentence, which is
// also what a failed or skipped run records as its error.
struct SchedulerError {
    enum Kind { notStarted, stopped, taskNotFound, storageUnavailable, projectContextUnavailable };
    Kind kind;

    std::string description() const;
    friend bool operator==(const SchedulerError&, const SchedulerError&) = default;
};

} // namespace qm
