#pragma once

#include <string>

namespace qm {

// The one error kind of the tool harness: tool calls, local access, the workspace, a turn's limits and
// its billing. A value carries no context; its fixed sentence is everything that is reported, to the
// model and to the user alike.
struct HarnessError {
    enum class Code {
        invalidArguments,
        accessDenied,
        staleWorkspace,
        staleFile,
        unsafePath,
        unsupportedModel,
        shellDisabled,
        limit,
        billingPending,
        interruptedMutation,
    };

    HarnessError(Code errorCode) : code(errorCode) {} // NOLINT(google-explicit-constructor)

    Code code;

    std::string description() const;
    bool operator==(const HarnessError&) const = default;
};

} // namespace qm
