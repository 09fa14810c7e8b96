#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Scheduling/ScheduledTask.h"

#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The account's scheduled tasks, in the scheduler's order. Identifiers are upper-case text, empty when
// absent (the record's own is `identifier`: `id` is taken in QML); times are UTC date-times.
class ScheduledTaskListModel : public KeyedListModel<ScheduledTask> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scheduling model keeps the task list.")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PromptRole,
        ScheduleRole,
        ScheduleDescriptionRole,
        AgentIDRole,
        ModelRole,
        ProjectIDRole,
        EnabledRole,
        NotifyRole,
        CreatedAtRole
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant roleData(const ScheduledTask& row, int role) const override;
};

} // namespace qm::ui
