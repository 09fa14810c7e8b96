/*
 * Two stateless rules for a composer: whether a send may start, judged from one set of inputs, and
 * which text goes back to the editor after a failed turn.
 */
#include "SendGate.h"

#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>

namespace qm::ui {

bool SendGate::allows(const Inputs& inputs)
{
    if (!inputs.signedIn || inputs.catalogFailed || !inputs.sessionCanSend || inputs.importingFiles)
        return false;
    if (!utf8::isBlank(inputs.draft))
        return true;
    if (inputs.attachmentCount > 0)
        return true;
    if (!inputs.projectID || !inputs.projects)
        return false;
    const auto project = std::find_if(inputs.projects->begin(), inputs.projects->end(),
                                      [&](const Project& p) { return p.id == *inputs.projectID; });
    // An id without a match in the list keeps the gate shut, as does a project without imported
    // files.
    return project != inputs.projects->end() && !project->importedFiles.empty();
}

std::string SendGate::returnedDraft(std::string_view sent, std::string_view current)
{
    if (utf8::isBlank(current))
        return std::string(sent);
    if (utf8::isBlank(sent))
        return std::string(current);
    std::string joined;
    // The 2 is the separator's length: "a" and "b" reserve 1 + 2 + 1 = 4 bytes.
    joined.reserve(sent.size() + 2 + current.size());
    joined.append(sent);
    joined.append("\n\n");
    joined.append(current);
    return joined;
}

} // namespace qm::ui
