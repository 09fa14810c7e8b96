/*
 * Maps a scheduled task's fields to QML roles: roleNames() gives the names delegates bind to, and
 * roleData() reads the matching value from the row each time it is asked.
 */
#include "ScheduledTaskListModel.h"

namespace qm::ui {

QHash<int, QByteArray> ScheduledTaskListModel::roleNames() const
{
    return {
        {IdRole, "identifier"},
        {NameRole, "name"},
        {PromptRole, "prompt"},
        {ScheduleRole, "schedule"},
        {ScheduleDescriptionRole, "scheduleDescription"},
        {AgentIDRole, "agentID"},
        {ModelRole, "modelID"},
        {ProjectIDRole, "projectID"},
        {EnabledRole, "enabled"},
        {NotifyRole, "notify"},
        {CreatedAtRole, "createdAt"},
    };
}

QVariant ScheduledTaskListModel::roleData(const ScheduledTask& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case NameRole:
        return roleValue(row.name);
    case PromptRole:
        return roleValue(row.prompt);
    // The cron text itself; ScheduleDescriptionRole offers the same schedule in words.
    case ScheduleRole:
        return roleValue(row.cron.expression());
    // No locale is passed here, unlike scheduleDescription() of the task list, which writes the
    // time of day as the locale does.
    case ScheduleDescriptionRole:
        return roleValue(row.cron.humanDescription());
    case AgentIDRole:
        return roleValue(row.agentID);
    case ModelRole:
        return roleValue(row.model);
    case ProjectIDRole:
        return roleValue(row.projectID);
    case EnabledRole:
        return QVariant(row.enabled);
    case NotifyRole:
        return QVariant(row.notify);
    case CreatedAtRole:
        return roleValue(row.createdAt);
    default:
        return {};
    }
}

} // namespace qm::ui
