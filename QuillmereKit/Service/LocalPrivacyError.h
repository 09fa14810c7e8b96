#pragma once

#include <string>

namespace qm {

// The failures of local storage, projects and turn contexts; each shows as one fixed sentence.
struct LocalPrivacyError {
    enum Kind { invalidContext, locked, unavailable, corrupt, quotaExceeded, invalidRecord, legacyImportRequired };
    Kind kind;

    std::string description() const;
    friend bool operator==(const LocalPrivacyError&, const LocalPrivacyError&) = default;
};

} // namespace qm
