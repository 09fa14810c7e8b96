#pragma once

#include "Quillmere/Composer/ChatDraft.h"
#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The main window's chat: its session and context, the quick chat's registered with the model, the
// composer's unsent text, the title and save state derived from them, and the model's error banner.
// A part of the application model, which owns it and keeps the state it shows.
class MainChat : public ChatDraft {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    Q_PROPERTY(qm::ChatSession* chat READ chat NOTIFY chatChanged)
    Q_PROPERTY(qm::ChatContext* context READ context NOTIFY contextChanged)
    Q_PROPERTY(qm::ChatSession* otherSession READ otherSession NOTIFY otherSessionChanged)
    Q_PROPERTY(qm::ChatContext* otherContext READ otherContext NOTIFY otherContextChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(QString chatTitle READ chatTitle NOTIFY chatTitleChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool hasUnsavedContent READ hasUnsavedContent NOTIFY hasUnsavedContentChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)

public:
    explicit MainChat(ApplicationModel& model);

    ChatSession* chat() const;
    ChatContext* context() const;
    ChatSession* otherSession() const;
    ChatContext* otherContext() const;
    ChatSession* draftChat() const override { return chat(); }
    QString draft() const override;
    void setDraft(const QString& value) override;
    QString chatTitle() const;
    bool canSave() const;
    bool hasUnsavedContent() const;
    QString errorMessage() const;
    void setErrorMessage(const QString& value);

    // An empty chat in place of the main one, after asking.
    Q_INVOKABLE void newChat();
    // An empty chat started with the agent of this identifier.
    Q_INVOKABLE void newChatWithAgent(const QString& agentID);
    // The main window closes: an unsaved conversation gives way to an empty chat.
    Q_INVOKABLE void finishClosingChat();
    // Saves the main chat on the service; the outcome shows in the session's save state.
    Q_INVOKABLE void save();
    // Asks whether an edit of the message of `turnID` may replace the messages after it; the answer
    // comes with replaceLaterMessagesAnswered.
    Q_INVOKABLE void confirmReplacingLaterMessages(const QString& turnID);

Q_SIGNALS:
    void chatChanged();
    void contextChanged();
    void otherSessionChanged();
    void otherContextChanged();
    void draftChanged();
    void chatTitleChanged();
    void canSaveChanged();
    void hasUnsavedContentChanged();
    void errorMessageChanged();
    void replaceLaterMessagesAnswered(const QString& turnID, bool confirmed);

private:
    ApplicationModel& m_model;
};

} // namespace qm::ui
