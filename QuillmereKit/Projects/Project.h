#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"
#include "QuillmereKit/Wire/AttachmentSnapshot.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// What one turn or one scheduled run carries of a project. The name, the workspace folder and
// the saved chats never leave the project through it.
struct ProjectTurnSnapshot {
    Uuid projectID;
    std::string instructions;
    std::vector<AttachmentSnapshot> importedFiles;
    std::optional<Uuid> agentID;

    friend bool operator==(const ProjectTurnSnapshot&, const ProjectTurnSnapshot&) = default;
};

// A named local collection the user attaches to chats: instructions added to every turn, text
// files imported once and sent with every turn, an optional workspace folder, its saved chats and
// an optional default agent.
struct Project {
    static constexpr std::size_t maxNameBytes = 800;
    static constexpr std::size_t maxInstructionsBytes = 16'384;
    static constexpr std::size_t maxSavedChats = 10'000;

    Uuid id;
    std::string name; // stored as typed, not trimmed
    std::string instructions;
    std::vector<AttachmentSnapshot> importedFiles;
    std::optional<WorkspaceBookmark> workspaceBookmark;
    std::set<Uuid> savedChatIDs;
    std::optional<Uuid> agentID;

    // The project's limits, in this order: a name that is not blank, at most 800 name bytes, 16 KiB
    // of instructions, 10,000 saved chats, 64 KiB of bookmark data (each
    // LocalPrivacyError::invalidRecord), then the file list rules of the imported files (their
    // AttachmentError).
    Result<void> validate() const;
    // The part of the project a turn takes, from a valid project only.
    Result<ProjectTurnSnapshot> snapshot() const;

    // The stored record: {"id", "name", "instructions", "importedFiles", "workspaceBookmark",
    // "savedChatIDs", "agentID"} with upper-case identifiers; the bookmark and the agent are left out
    // when absent. Decoding requires the other five keys, accepts either letter case in identifiers
    // and does not validate: every reader validates afterwards.
    Json toJson() const;
    static Result<Project> fromJson(const Json& value);

    friend bool operator==(const Project&, const Project&) = default;
};

} // namespace qm
