/*
 * Checks a project's limits, takes the part of it that a turn carries, and converts it to and from
 * its stored JSON record. snapshot() runs validate() first, while toJson() and fromJson() don't,
 * so a decoded project still has to be validated before use. Decoding fills a local Project field
 * by field and hands it out only at the end, so a failure gives an error and no half-filled
 * project.
 */
#include "QuillmereKit/Projects/Project.h"

#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>

namespace qm {

Result<void> Project::validate() const
{
    const LocalPrivacyError invalid{LocalPrivacyError::invalidRecord};
    // size() counts bytes, not characters: in UTF-8, 400 two-byte letters just fit and 401 don't.
    if (utf8::isBlank(name) || name.size() > maxNameBytes)
        return invalid;
    if (instructions.size() > maxInstructionsBytes)
        return invalid;
    if (savedChatIDs.size() > maxSavedChats)
        return invalid;
    if (workspaceBookmark && workspaceBookmark->data.size() > WorkspaceBookmark::maxDataBytes)
        return invalid;
    return AttachmentSnapshot::validate(importedFiles);
}

Result<ProjectTurnSnapshot> Project::snapshot() const
{
    QM_CHECK(validate());
    // Filled by position, so the order must follow the fields of ProjectTurnSnapshot.
    return ProjectTurnSnapshot{id, instructions, importedFiles, agentID};
}

Json Project::toJson() const
{
    Json value = Json::object();
    value["id"] = id.toString();
    value["name"] = name;
    value["instructions"] = instructions;
    Json files = Json::array();
    for (const auto& file : importedFiles)
        files.push_back(file.toJson());
    value["importedFiles"] = std::move(files);
    if (workspaceBookmark)
        value["workspaceBookmark"] = workspaceBookmark->toJson();
    Json chats = Json::array();
    // The set iterates in ascending order, so equal projects list their chats alike.
    for (const auto& chat : savedChatIDs)
        chats.push_back(chat.toString());
    value["savedChatIDs"] = std::move(chats);
    if (agentID)
        value["agentID"] = agentID->toString();
    return value;
}

namespace {

// `what` is the field's path, such as "project.id", so that an error tells which identifier was
// wrong.
Result<Uuid> readUuid(const Json& value, std::string_view what)
{
    QM_TRY(const std::string text, readString(value, what));
    const auto uuid = Uuid::parse(text);
    if (!uuid)
        return decodingError(what, "is not a UUID");
    return *uuid;
}

} // namespace

Result<Project> Project::fromJson(const Json& value)
{
    QM_TRY(auto reader, JsonObjectReader::from(value, "project"));
    Project project;
    QM_TRY(const Json* id, reader.required("id"));
    QM_TRY(project.id, readUuid(*id, "project.id"));
    QM_TRY(project.name, reader.string("name"));
    QM_TRY(project.instructions, reader.string("instructions"));
    QM_TRY(const Json* files, reader.array("importedFiles"));
    project.importedFiles.reserve(files->size());
    for (const auto& file : *files) {
        QM_TRY(auto snapshot, AttachmentSnapshot::fromJson(file));
        project.importedFiles.push_back(std::move(snapshot));
    }
    QM_TRY(const auto bookmark, reader.optionalObject("workspaceBookmark"));
    if (bookmark) {
        QM_TRY(auto decoded, WorkspaceBookmark::fromJson(**bookmark));
        project.workspaceBookmark = std::move(decoded);
    }
    QM_TRY(const Json* chats, reader.array("savedChatIDs"));
    for (const auto& chat : *chats) {
        QM_TRY(const Uuid chatID, readUuid(chat, "project.savedChatIDs"));
        // An identifier that occurs twice is kept once, so duplicates don't count toward
        // maxSavedChats in a later validate().
        project.savedChatIDs.insert(chatID);
    }
    if (reader.hasValue("agentID")) {
        // required() only fetches the value here, as the test above has already settled that there
        // is one.
        QM_TRY(const Json* agent, reader.required("agentID"));
        QM_TRY(const Uuid agentID, readUuid(*agent, "project.agentID"));
        project.agentID = agentID;
    }
    return project;
}

} // namespace qm
