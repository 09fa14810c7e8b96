#pragma once

#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/AccountModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// What the main window's chat screen (ChatView, with ChatHeader and ChatNavigationButtons over it)
// reads and does of the application, and all it may: this module sits below the application's, which
// implements this over its model. Main thread only.
class ChatScreenHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the chat screen's host.")
    Q_PROPERTY(qm::AccountModel* account READ account CONSTANT FINAL)
    // The main window's chat, its context, title and save state, and the application's error sentence.
    Q_PROPERTY(qm::ChatSession* chat READ chat NOTIFY chatChanged FINAL)
    Q_PROPERTY(qm::ChatContext* context READ context NOTIFY contextChanged FINAL)
    Q_PROPERTY(QString chatTitle READ chatTitle NOTIFY chatTitleChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged FINAL)
    // The transcript's scale, which follows the chosen text size.
    Q_PROPERTY(double transcriptScale READ transcriptScale NOTIFY transcriptScaleChanged FINAL)
    // The section shown, in the order of the window's sections: chat, scheduled tasks, agents, projects.
    Q_PROPERTY(int destination READ destination NOTIFY destinationChanged FINAL)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged FINAL)
    Q_PROPERTY(bool sidebarAvailable READ sidebarAvailable NOTIFY sidebarAvailableChanged FINAL)
    // Whether the account's local data is open, and the scheduling model's state, which decide
    // whether a new item of a collection section can be made.
    Q_PROPERTY(bool hasLocalData READ hasLocalData NOTIFY hasLocalDataChanged FINAL)
    Q_PROPERTY(bool schedulingBusy READ schedulingBusy NOTIFY schedulingChanged FINAL)
    Q_PROPERTY(bool schedulingStarted READ schedulingStarted NOTIFY schedulingChanged FINAL)

public:
    using QObject::QObject;

    virtual AccountModel* account() const = 0;
    virtual ChatSession* chat() const = 0;
    virtual ChatContext* context() const = 0;
    virtual QString chatTitle() const = 0;
    virtual bool canSave() const = 0;
    virtual QString errorMessage() const = 0;
    virtual void setErrorMessage(const QString& message) = 0;
    virtual double transcriptScale() const = 0;
    virtual int destination() const = 0;
    virtual bool sidebarVisible() const = 0;
    virtual void setSidebarVisible(bool visible) = 0;
    virtual bool sidebarAvailable() const = 0;
    virtual bool hasLocalData() const = 0;
    virtual bool schedulingBusy() const = 0;
    virtual bool schedulingStarted() const = 0;

    // An empty chat in place of the main one, after asking.
    Q_INVOKABLE virtual void newChat() = 0;
    // Saves the main chat on the service; the outcome shows in the session's save state.
    Q_INVOKABLE virtual void save() = 0;
    // Asks whether an edit of the message of `turnID` may replace the messages after it; the answer
    // comes with replaceLaterMessagesAnswered.
    Q_INVOKABLE virtual void confirmReplacingLaterMessages(const QString& turnID) = 0;
    // Opens the editor of a new item of the section shown.
    Q_INVOKABLE virtual void createCollectionItem() = 0;

Q_SIGNALS:
    void chatChanged();
    void contextChanged();
    void chatTitleChanged();
    void canSaveChanged();
    void errorMessageChanged();
    void transcriptScaleChanged();
    void destinationChanged();
    void sidebarVisibleChanged();
    void sidebarAvailableChanged();
    void hasLocalDataChanged();
    void schedulingChanged();
    void replaceLaterMessagesAnswered(const QString& turnID, bool confirmed);
};

} // namespace qm::ui
