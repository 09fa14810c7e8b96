#include "QuillmereKit/Projects/Project.h"

#include "QuillmereKit/Storage/LocalPrivacyError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>

namespace qm {

Result<void> Project::validate() const
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    if (utf8::isBlank(name) || name.size() > maxNameBytes)
        return invalid;
    if (instructions.size() > maxInstructionsBytes)
        return invalid;
    if (savedChatIDs.size() > maxSavedChats)
        return invalid;
    return AttachmentSnapshot::validate(importedFiles);
}

Result<ProjectTurnSnapshot> Project::snapshot() const
{
    QM_CHECK(validate());
    return ProjectTurnSnapshot{id, instructions, importedFiles, agentID};
}

} // namespace qm
