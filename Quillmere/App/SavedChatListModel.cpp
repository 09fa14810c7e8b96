/*
 * Gives QML its view of a saved chat row: roleNames() maps the roles to the names delegates use,
 * and roleData() fetches the matching field.
 */
#include "SavedChatListModel.h"

namespace qm::ui {

QHash<int, QByteArray> SavedChatListModel::roleNames() const
{
    return {
        {IdRole, "identifier"},
        {TitleRole, "title"},
        {UpdatedAtRole, "updatedAt"},
    };
}

QVariant SavedChatListModel::roleData(const SavedChatSummary& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case TitleRole:
        return roleValue(row.title);
    case UpdatedAtRole:
        return roleValue(row.updatedAt);
    // An unknown role gives an invalid QVariant.
    default:
        return {};
    }
}

} // namespace qm::ui
