#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Projects/Project.h"

#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The account's projects, in their store's order. Identifiers are upper-case text, empty when
// absent (the record's own is `identifier`: `id` is taken in QML); times are UTC date-times.
class ProjectListModel : public KeyedListModel<Project> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application and scheduling models keep the project lists.")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        InstructionsRole,
        ImportedFileCountRole,
        HasWorkspaceRole,
        SavedChatCountRole,
        AgentIDRole
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant roleData(const Project& row, int role) const override;
};

} // namespace qm::ui
