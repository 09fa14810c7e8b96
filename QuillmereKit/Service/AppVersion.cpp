/*
 * Gives the version text and the beta flag, both fixed by build macros; without a version macro
 * the text is "0.1.0", which a beta build shows as "0.1.0 Beta".
 */
#include "QuillmereKit/Service/AppVersion.h"

namespace qm {

std::string AppVersion::marketingFor(const std::optional<std::string>& version)
{
    return version.value_or(fallbackMarketing);
}

std::string AppVersion::displayFor(const std::optional<std::string>& version, bool betaMarkerPresent)
{
    return betaMarkerPresent ? marketingFor(version) + " Beta" : marketingFor(version);
}

const std::string& AppVersion::marketing()
{
#ifdef QUILLMERE_MARKETING_VERSION
    static const std::string value = marketingFor(std::string(QUILLMERE_MARKETING_VERSION));
#else
    static const std::string value = marketingFor(std::nullopt);
#endif
    return value;
}

// The macro's value counts as well as its presence: defined as 0, it still gives false.
bool AppVersion::isBeta()
{
#if defined(QUILLMERE_IS_BETA) && QUILLMERE_IS_BETA
    return true;
#else
    return false;
#endif
}

std::string AppVersion::display() { return isBeta() ? marketing() + " Beta" : marketing(); }

} // namespace qm
