#pragma once

#include <optional>
#include <string>

namespace qm {

// The version facts fixed at build time (the version text and the beta flag from CMake).
struct AppVersion {
    static constexpr const char* fallbackMarketing = "0.1.0";

    // The build's version, or "0.1.0" when the build gave none.
    static const std::string& marketing();
    static bool isBeta();
    // The version, followed by " Beta" in a test build.
    static std::string display();

    // The same rules over explicit values: a missing version gives "0.1.0"; any beta marker at all
    // makes a beta build.
    static std::string marketingFor(const std::optional<std::string>& version);
    static std::string displayFor(const std::optional<std::string>& version, bool betaMarkerPresent);
};

} // namespace qm
