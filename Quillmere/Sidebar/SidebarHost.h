#pragma once

#include "Quillmere/Sidebar/SavedChatSectionsModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/DesktopAuth.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// What the sidebar reads and does of the application, and all it may: the sidebar sits below the
// application's module, which implements this over its model. Main thread only.
class SidebarHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the sidebar's host.")
    Q_PROPERTY(qm::DesktopAuth* auth READ auth CONSTANT FINAL)
    Q_PROPERTY(qm::AccountModel* account READ account CONSTANT FINAL)
    // The main window's chat.
    Q_PROPERTY(qm::ChatSession* chat READ chat NOTIFY chatChanged FINAL)
    // The section shown by its raw value ("chat", "scheduledTasks", "agents", "projects"); an unknown
    // name is ignored.
    Q_PROPERTY(QString destination READ destination WRITE setDestination NOTIFY destinationChanged FINAL)
    // The saved chats by date section, the one open, the list's load error, and whether one is opening.
    Q_PROPERTY(qm::ui::SavedChatSectionsModel* sections READ sections CONSTANT FINAL)
    Q_PROPERTY(QString selectedChatID READ selectedChatID NOTIFY selectedChatIDChanged FINAL)
    Q_PROPERTY(QString historyError READ historyError NOTIFY historyErrorChanged FINAL)
    Q_PROPERTY(bool isOpeningChat READ isOpeningChat NOTIFY isOpeningChatChanged FINAL)

public:
    using QObject::QObject;

    virtual DesktopAuth* auth() const = 0;
    virtual AccountModel* account() const = 0;
    virtual ChatSession* chat() const = 0;
    virtual QString destination() const = 0;
    virtual void setDestination(const QString& destination) = 0;
    virtual SavedChatSectionsModel* sections() const = 0;
    virtual QString selectedChatID() const = 0;
    virtual QString historyError() const = 0;
    virtual bool isOpeningChat() const = 0;

    Q_INVOKABLE virtual void hideSidebar() = 0;
    // An empty chat in place of the main one, after asking.
    Q_INVOKABLE virtual void newChat() = 0;
    Q_INVOKABLE virtual void openChat(const QString& id) = 0;
    Q_INVOKABLE virtual void renameChat(const QString& id, const QString& title) = 0;
    Q_INVOKABLE virtual void removeChat(const QString& id) = 0;
    // Lists the saved chats again.
    Q_INVOKABLE virtual void refreshChats() = 0;
    // Loads the account and its balance again now.
    Q_INVOKABLE virtual void refreshBalance() = 0;
    // Asks about an unsaved chat, stops local work and signs out.
    Q_INVOKABLE virtual void signOut() = 0;

Q_SIGNALS:
    void chatChanged();
    void destinationChanged();
    void selectedChatIDChanged();
    void historyErrorChanged();
    void isOpeningChatChanged();
};

} // namespace qm::ui
