#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Wire/Agent.h"

#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// Agents, in their store's order. Identifiers are upper-case text, empty when
// absent (the record's own is `identifier`: `id` is taken in QML); times are UTC date-times.
class AgentListModel : public KeyedListModel<Agent> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application and scheduling models keep the agent lists.")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        InstructionsRole,
        ModelRole,
        TemperatureRole,
        ProjectIDRole
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant roleData(const Agent& row, int role) const override;
};

} // namespace qm::ui
