/*
 * Maps a project's fields to QML roles, names in roleNames() and values in roleData(), reducing
 * its collections and its workspace bookmark to counts and a flag.
 */
#include "ProjectListModel.h"

namespace qm::ui {

QHash<int, QByteArray> ProjectListModel::roleNames() const
{
    return {
        {IdRole, "identifier"},
        {NameRole, "name"},
        {InstructionsRole, "instructions"},
        {ImportedFileCountRole, "importedFileCount"},
        {HasWorkspaceRole, "hasWorkspace"},
        {SavedChatCountRole, "savedChatCount"},
        {AgentIDRole, "agentID"},
    };
}

QVariant ProjectListModel::roleData(const Project& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case NameRole:
        return roleValue(row.name);
    case InstructionsRole:
        return roleValue(row.instructions);
    // QML gets the number of files, not the files: three imported ones give 3.
    case ImportedFileCountRole:
        return QVariant(qsizetype(row.importedFiles.size()));
    // Tells only that a bookmark is stored; it is not resolved here.
    case HasWorkspaceRole:
        return QVariant(row.workspaceBookmark.has_value());
    case SavedChatCountRole:
        return QVariant(qsizetype(row.savedChatIDs.size()));
    case AgentIDRole:
        return roleValue(row.agentID);
    default:
        return {};
    }
}

} // namespace qm::ui
