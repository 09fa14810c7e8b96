#pragma once

#include <string>

namespace qm {

// Why a location of the user's was refused. Each case has one fixed sentence; no payload, so the
// operating system's error number never reaches the user or the model.
struct WorkspaceError {
    enum Kind { reselectionRequired, invalidPath, denied, fullAccessDisabled, closed };
    Kind kind;

    std::string description() const;
    friend bool operator==(const WorkspaceError&, const WorkspaceError&) = default;
};

} // namespace qm
