/*
 * Turns each kind of refusal into its fixed English sentence.
 */
#include "QuillmereKit/Support/WorkspaceError.h"

namespace qm {

std::string WorkspaceError::description() const
{
    switch (kind) {
    case reselectionRequired:
        return "Select the workspace again. Its bookmark or folder identity changed.";
    case invalidPath:
        return "Choose an ordinary file or folder without links or traversal.";
    case denied:
        return "This location is protected or access was denied. Choose another location.";
    case fullAccessDisabled:
        return "Use the chat\u2019s explicit Full access risk confirmation.";
    case closed:
        return "Workspace access has ended. Select access again.";
    }
    // Reached only when kind holds a value outside the enumerators, which then reads as denied.
    // Without a default label, compilers can warn when a new kind is left unhandled.
    return "This location is protected or access was denied. Choose another location.";
}

} // namespace qm
