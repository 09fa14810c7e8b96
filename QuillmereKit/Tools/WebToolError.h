#pragma once

#include <string>

namespace qm {

// The failures of the web tools. A value carries no address, host or status: its fixed sentence is
// everything that is reported, to the model and to the user alike.
struct WebToolError {
    enum Kind { unsafeURL, resolutionFailed, redirects, contentType, downloadLimit, failed };
    Kind kind;

    std::string description() const;
    friend bool operator==(const WebToolError&, const WebToolError&) = default;
};

} // namespace qm
