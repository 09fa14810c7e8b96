#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Scheduling/TaskRun.h"

#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The account's task runs, latest start first. Identifiers are upper-case text, empty when
// absent (the record's own is `identifier`: `id` is taken in QML); times are UTC date-times.
class TaskRunListModel : public KeyedListModel<TaskRun> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scheduling model keeps the run list.")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TaskIDRole,
        StatusRole,
        ScheduledForRole,
        StartedAtRole,
        FinishedAtRole,
        ChatIDRole,
        PreviewRole,
        ErrorRole
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant roleData(const TaskRun& row, int role) const override;
};

} // namespace qm::ui
