#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Wire/SavedChatSummary.h"

#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The account's saved chats, as the service lists them (latest first). Identifiers are upper-case text, empty when
// absent (the record's own is `identifier`: `id` is taken in QML); times are UTC date-times.
class SavedChatListModel : public KeyedListModel<SavedChatSummary> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The saved chats part keeps the list.")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        UpdatedAtRole
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant roleData(const SavedChatSummary& row, int role) const override;
};

} // namespace qm::ui
