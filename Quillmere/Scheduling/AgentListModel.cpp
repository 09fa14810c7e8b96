/*
 * Maps an agent's fields to QML roles: roleNames() gives the name a delegate binds to and
 * roleData() the value behind it, both keyed by the same Role enum.
 */
#include "AgentListModel.h"

namespace qm::ui {

QHash<int, QByteArray> AgentListModel::roleNames() const
{
    return {
        {IdRole, "identifier"},
        {NameRole, "name"},
        {InstructionsRole, "instructions"},
        {ModelRole, "modelID"},
        {TemperatureRole, "temperature"},
        {ProjectIDRole, "projectID"},
    };
}

QVariant AgentListModel::roleData(const Agent& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case NameRole:
        return roleValue(row.name);
    case InstructionsRole:
        return roleValue(row.instructions);
    case ModelRole:
        return roleValue(row.model);
    case TemperatureRole:
        return roleValue(row.temperature);
    case ProjectIDRole:
        return roleValue(row.projectID);
    // A role outside the enum yields an invalid QVariant, which QML sees as undefined.
    default:
        return {};
    }
}

} // namespace qm::ui
