/*
 * Turns a task run into the named values a QML delegate reads. roleNames() ties each role number
 * to its QML name, and roleData() picks the field for that number, so a role added to the enum
 * needs an entry in both.
 */
#include "TaskRunListModel.h"

namespace qm::ui {

QHash<int, QByteArray> TaskRunListModel::roleNames() const
{
    return {
        {IdRole, "identifier"},
        {TaskIDRole, "taskID"},
        {StatusRole, "status"},
        {ScheduledForRole, "scheduledFor"},
        {StartedAtRole, "startedAt"},
        {FinishedAtRole, "finishedAt"},
        {ChatIDRole, "chatID"},
        {PreviewRole, "preview"},
        {ErrorRole, "error"},
    };
}

QVariant TaskRunListModel::roleData(const TaskRun& row, int role) const
{
    switch (role) {
    case IdRole:
        return roleValue(row.id);
    case TaskIDRole:
        return roleValue(row.taskID);
    case StatusRole:
        // Built from pointer and length, so the text needs no terminating zero.
        return QVariant(QString::fromUtf8(rawValue(row.status).data(), qsizetype(rawValue(row.status).size())));
    case ScheduledForRole:
        return roleValue(row.scheduledFor);
    case StartedAtRole:
        return roleValue(row.startedAt);
    case FinishedAtRole:
        return roleValue(row.finishedAt);
    case ChatIDRole:
        return roleValue(row.chatID);
    case PreviewRole:
        return roleValue(row.preview);
    case ErrorRole:
        return roleValue(row.error);
    default:
        // A role not listed above, such as Qt::DisplayRole, gives an invalid QVariant.
        return {};
    }
}

} // namespace qm::ui
