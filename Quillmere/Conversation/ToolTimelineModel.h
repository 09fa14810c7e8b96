#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string_view>
#include <vector>

namespace qm {


// One row of the tool timeline, cleaned for display.
struct ToolTimelineRow {
    std::string id; // the call's
    QString name;
    QString state;
    QString label;
    QString arguments;
    QString result;
    bool hasResult = false;
    bool operator==(const ToolTimelineRow&) const = default;
};

// The live tool log of one chat, one row per tool call of the current turn, in the order the chat's
// executor started them. It follows the executor's activities: a call that changes state or ends
// changes its row in place (so a row the user opened stays open), a new call is appended, and an
// emptied log removes the rows. Everything the model or a tool wrote is cleaned for display first.
class ToolTimelineModel : public ui::KeyedListModel<ToolTimelineRow> {
    Q_OBJECT
    QML_ELEMENT
    // The session whose executor is shown.
    Q_PROPERTY(qm::ChatSession* session READ session WRITE setSession NOTIFY sessionChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        CallIdRole = Qt::UserRole + 1,
        NameRole,      // the tool name, cleaned
        StateRole,     // the state's raw value
        LabelRole,     // "name · state" and, once ended, " · 1.2s"
        ArgumentsRole, // the call's arguments, cleaned
        ResultRole,    // the result, cleaned; empty without one
        HasResultRole,
    };
    Q_ENUM(Role)

    explicit ToolTimelineModel(QObject* parent = nullptr);
    ~ToolTimelineModel() override;

    // A row's label: the name, " · ", the state and, when the call has ended, " · " and its seconds
    // with one decimal and a full stop whatever the locale, then "s".
    static QString label(std::string_view name, ToolActivity::State state, std::optional<double> elapsed);

    QHash<int, QByteArray> roleNames() const override;

    ChatSession* session() const;
    void setSession(ChatSession* session);
    // Follows an executor that belongs to no session shown here; null shows nothing.
    void setExecutor(ToolExecutor* executor);
    int count() const { return int(rows().size()); }

Q_SIGNALS:
    void sessionChanged();
    void countChanged();

protected:
    QVariant roleData(const ToolTimelineRow& row, int role) const override;

private:
    void follow(ToolExecutor* executor);
    void sync();

    QPointer<ChatSession> m_session;
    QPointer<ToolExecutor> m_executor;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_destroyed;
};

} // namespace qm
