/*
 * Derives from one flag what may be kept locally and which disclosure text applies: with
 * zeroDataRetention on, transcripts and scheduled tasks are both off and the attachment text
 * changes, while the project text stays the same.
 */
#pragma once

#include <string_view>

namespace qm {

// The account's zero-data-retention setting and what follows from it for local work.
struct LocalRetentionPolicy {
    bool zeroDataRetention = false;

    bool canSaveTranscript() const { return !zeroDataRetention; }
    // Follows the transcript rule, so changing that one changes this too.
    bool canRunScheduledTask() const { return canSaveTranscript(); }

    static constexpr std::string_view projectDisclosure =
        "Projects and explicitly imported files are stored encrypted on this computer, including while Zero "
        "Data Retention is on. Joining a project does not save your chat.";
    // Both branches return string literals, so the view stays valid after the policy object is
    // gone.
    std::string_view attachmentDisclosure() const
    {
        if (zeroDataRetention)
            return "Included text leaves this computer for inference. Zero Data Retention prevents operator "
                   "content storage.";
        return "Included text leaves this computer for inference and enters bounded encrypted operator request logs.";
    }

    friend bool operator==(const LocalRetentionPolicy&, const LocalRetentionPolicy&) = default;
};

} // namespace qm
