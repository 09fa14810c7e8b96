#include "QuillmereKit/Projects/Project.h"

#include "QuillmereKit/Storage/LocalPrivacyError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>

namespace qm {

namespace {

// The Unicode white-space and newline set: Zs, tab, U+000A-U+000D, U+0085, U+2028, U+2029.
bool isWhiteSpaceOrNewline(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isBlank(const std::string& text)
{
    const auto codePoints = utf8::decode(text);
    return codePoints && std::all_of(codePoints->begin(), codePoints->end(), isWhiteSpaceOrNewline);
}

} // namespace

Result<void> Project::validate() const
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    if (isBlank(name) || name.size() > maxNameBytes)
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
