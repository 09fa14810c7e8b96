#pragma once

#include <string>

namespace qm {

// Why a bug report cannot be sent as it stands; each case shows as one fixed sentence.
struct BugReportError {
    // A scoped enumeration, because one case shares its name with description().
    enum class Kind { description, count, fileSize, totalSize, unreadable, name };
    Kind kind;

    std::string description() const;
    friend bool operator==(const BugReportError&, const BugReportError&) = default;
};

} // namespace qm
