#pragma once

#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/AttachmentSnapshot.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What one turn sends besides the user's own text: the system instructions, the untrusted-files
// envelope (UntrustedFiles) carrying the text of the turn's files, those files, and the turn's
// project. Kept with the turn so a regenerated or edited turn goes out with the same context.
struct TurnContext {
    static constexpr std::size_t maxSystemInstructionBytes = 65'536;

    std::vector<std::string> systemInstructions; // non-empty texts: safety, project, agent
    std::string userContext;                     // the envelope, or empty without files
    std::vector<AttachmentSnapshot> attachments; // the project's files, then the user's
    std::optional<Uuid> projectID;

    // Builds the context of one turn: LocalPrivacyError::invalidRecord when the project's
    // instructions pass 16 KiB, then the project's files and `attachments` checked as one list (its
    // AttachmentError). The other texts are bounded only together, by validate().
    static Result<TurnContext> snapshot(std::string_view appSafetyInstructions,
                                        const std::optional<ProjectTurnSnapshot>& project,
                                        std::string_view agentInstructions,
                                        std::vector<AttachmentSnapshot> attachments);

    // Checks a context before it is sent: the file list's AttachmentError, then HarnessError::limit
    // when the instruction texts together pass 64 KiB.
    Result<void> validate() const;

    friend bool operator==(const TurnContext&, const TurnContext&) = default;
};

} // namespace qm
