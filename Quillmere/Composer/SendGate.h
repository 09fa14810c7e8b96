#pragma once

#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Support/Uuid.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ui {

// Whether the main window's composer may send now, and what becomes of its text when a turn fails.
// Plain rules over what the composer reads, so they are tested as tables.
struct SendGate {
    struct Inputs {
        bool signedIn = false;
        // The last catalog refresh failed.
        bool catalogFailed = false;
        // The session is idle and offers the conversation's model.
        bool sessionCanSend = false;
        bool importingFiles = false;
        std::string_view draft;
        std::size_t attachmentCount = 0;
        std::optional<Uuid> projectID;
        const std::vector<Project>* projects = nullptr;
    };

    // The first rule that applies decides: signed out, a failed catalog, a busy session or one without
    // its model, or an import in progress close the gate; then text that is not blank, a pending file,
    // or the chat's project (found among `projects`) with imported files open it. So a message may be
    // files alone, never nothing.
    static bool allows(const Inputs& inputs);

    // The editor's text after a turn of the same chat failed or was refused: the sent text when the
    // editor holds nothing but white space, what was typed when the sent text was blank (files alone),
    // else the sent text, a blank line and what was typed while the turn ran, so neither the message
    // nor the new typing is lost.
    static std::string returnedDraft(std::string_view sent, std::string_view current);
};

} // namespace qm::ui
