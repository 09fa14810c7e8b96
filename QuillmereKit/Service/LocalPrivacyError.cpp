/*
 * Maps each failure kind to one fixed English sentence; no path, record name or system error code
 * enters the text.
 */
#include "QuillmereKit/Service/LocalPrivacyError.h"

namespace qm {

std::string LocalPrivacyError::description() const
{
    switch (kind) {
    case invalidContext:
        return "An authenticated account and server origin are required.";
    case locked:
        return "Local account data is locked. Sign in again.";
    case unavailable:
        return "Local encrypted storage is unavailable. Check folder and keyring access.";
    case corrupt:
        return "Local encrypted data could not be verified. Restore it before continuing.";
    case quotaExceeded:
        return "Local storage is full. Remove projects or imported files before continuing.";
    case invalidRecord:
        return "Local configuration is invalid or exceeds its limits.";
    case legacyImportRequired:
        return "Import legacy local data explicitly into the signed-in account.";
    }
    // Reached only when kind holds a value outside its enumerators, for instance after a cast. The
    // switch has no default, so a compiler can warn about a new kind without a case.
    return "Local configuration is invalid or exceeds its limits.";
}

} // namespace qm
