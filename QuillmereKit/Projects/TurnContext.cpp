#include "QuillmereKit/Projects/TurnContext.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/UntrustedFiles.h"

namespace qm {

Result<TurnContext> TurnContext::snapshot(std::string_view appSafetyInstructions,
                                          const std::optional<ProjectTurnSnapshot>& project,
                                          std::string_view agentInstructions,
                                          std::vector<AttachmentSnapshot> attachments)
{
    // The project's own limit, checked before anything is built; the safety and agent texts are
    // bounded only together, by validate().
    if (project && project->instructions.size() > Project::maxInstructionsBytes)
        return LocalPrivacyError{LocalPrivacyError::invalidRecord};
    std::vector<AttachmentSnapshot> files;
    if (project)
        files = project->importedFiles;
    files.insert(files.end(), std::make_move_iterator(attachments.begin()), std::make_move_iterator(attachments.end()));
    QM_TRY(std::string userContext, UntrustedFiles::envelope(files));

    TurnContext context;
    // Texts are kept apart and untrimmed; only a text without any character is left out.
    for (std::string_view text : {appSafetyInstructions, project ? std::string_view(project->instructions) : std::string_view(),
                                  agentInstructions}) {
        if (!text.empty())
            context.systemInstructions.emplace_back(text);
    }
    context.userContext = std::move(userContext);
    context.attachments = std::move(files);
    if (project)
        context.projectID = project->projectID;
    return context;
}

Result<void> TurnContext::validate() const
{
    QM_CHECK(AttachmentSnapshot::validate(attachments));
    std::size_t total = 0;
    for (const auto& text : systemInstructions)
        total += text.size();
    if (total > maxSystemInstructionBytes)
        return HarnessError(HarnessError::Code::limit);
    return {};
}

} // namespace qm
