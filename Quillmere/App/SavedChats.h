#pragma once

#include "Quillmere/Sidebar/SavedChatSectionsModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The account's saved chats as the sidebar shows them, the sentence of a failed listing, the chat
// being opened or that failed to open, and the sidebar's actions on them by identifier.
// A part of the application model, which owns it and keeps the state it shows.
class SavedChats : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    // The chats grouped by date, as the sidebar lists them: the one list model of them.
    Q_PROPERTY(qm::ui::SavedChatSectionsModel* sections READ sections CONSTANT)
    // The saved chat the main window shows in the chat section; empty for a chat never saved or
    // another section.
    Q_PROPERTY(QString selectedChatID READ selectedChatID NOTIFY selectedChatIDChanged)
    Q_PROPERTY(QString historyError READ historyError NOTIFY historyErrorChanged)
    Q_PROPERTY(bool isOpeningChat READ isOpeningChat NOTIFY isOpeningChatChanged)
    Q_PROPERTY(bool hasFailedChat READ hasFailedChat NOTIFY failedChatChanged)

public:
    explicit SavedChats(ApplicationModel& model);

    SavedChatSectionsModel* sections() { return &m_sections; }
    QString selectedChatID() const;
    QString historyError() const;
    bool isOpeningChat() const;
    bool hasFailedChat() const;

    Q_INVOKABLE void open(const QString& id);
    Q_INVOKABLE void rename(const QString& id, const QString& title);
    Q_INVOKABLE void remove(const QString& id);
    // Lists the saved chats again; a failure shows in historyError.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retryFailedChat();

Q_SIGNALS:
    void historyErrorChanged();
    void isOpeningChatChanged();
    void failedChatChanged();
    void selectedChatIDChanged();

private:
    void updateSelectedChatID();

    ApplicationModel& m_model;
    SavedChatSectionsModel m_sections;
    QString m_selectedChatID;
    QMetaObject::Connection m_savedIDConnection;
};

} // namespace qm::ui
