#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Wire/ChatMessage.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace qm {

// The tool exchange of one saved reply as the transcript hands it to its view: shared, never changed
// once made, so passing it through QML copies nothing.
struct ToolExchanges {
    Q_GADGET
    QML_VALUE_TYPE(toolExchanges)

public:
    std::shared_ptr<const std::vector<ChatMessage>> messages;
    bool operator==(const ToolExchanges&) const = default;
};

// One row of the saved tool details, cleaned for display.
struct SavedToolDetailsRow {
    Uuid id; // the message's
    QString title;
    QStringList texts;
    bool operator==(const SavedToolDetailsRow&) const = default;
};

// The saved tool details of one reply: a row per message of its exchange that carries tool calls or is
// a tool result, in order, each titled "Tool calls" or "Tool result" with its texts (each call's name,
// a line feed and its arguments; then the message's text when it has any), cleaned for display. A
// reply's exchange grows by whole messages while its turn runs: rows are appended and changed in place,
// so a row the user opened stays open.
class SavedToolDetailsModel : public ui::KeyedListModel<SavedToolDetailsRow> {
    Q_OBJECT
    QML_ELEMENT
    // The transcript's "toolDetails".
    Q_PROPERTY(qm::ToolExchanges exchanges READ exchanges WRITE setExchanges NOTIFY exchangesChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        TitleRole, // "Tool calls" or "Tool result"
        TextsRole, // the row's texts, in order
    };
    Q_ENUM(Role)

    explicit SavedToolDetailsModel(QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    const ToolExchanges& exchanges() const { return m_exchanges; }
    void setExchanges(const ToolExchanges& exchanges);
    void setMessages(std::vector<ChatMessage> messages);
    int count() const { return int(rows().size()); }

Q_SIGNALS:
    void exchangesChanged();
    void countChanged();

protected:
    QVariant roleData(const SavedToolDetailsRow& row, int role) const override;

private:
    void show(const ToolExchanges& exchanges);

    ToolExchanges m_exchanges;
};

} // namespace qm
