/*
 * Maps each harness error code to its fixed sentence; nothing but the code affects the text.
 */
#include "QuillmereKit/Wire/HarnessError.h"

namespace qm {

std::string HarnessError::description() const
{
    // Left without a default case, so that compiler warnings can reveal a new code with no
    // sentence.
    switch (code) {
    case Code::invalidArguments: return "The tool call is invalid.";
    case Code::accessDenied: return "Local access was denied or revoked.";
    case Code::staleWorkspace: return "The workspace changed. Select it again.";
    case Code::staleFile: return "The file changed. Read and approve a new edit.";
    case Code::unsafePath: return "This path is outside the permitted workspace or is protected.";
    case Code::unsupportedModel: return "Start a new text conversation to use a model without tool support.";
    case Code::shellDisabled:
        return "Commands are disabled pending sandbox and descendant-cleanup verification on supported Linux "
               "releases.";
    // encodedWithinBudget returns this code for a body that is too large or too costly, hence the
    // advice to send less.
    case Code::limit: return "The turn reached its limit. Remove context, use an excerpt, or start a new chat.";
    case Code::billingPending: return "Billing confirmation is pending. Check Activity before explicitly continuing.";
    case Code::interruptedMutation:
        return "An edit was interrupted. Inspect the file before retrying; its outcome is uncertain.";
    }
    // A value outside the enum ends here and reads like invalidArguments.
    return "The tool call is invalid.";
}

} // namespace qm
