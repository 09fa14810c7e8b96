#pragma once

#include "Quillmere/Composer/ChatDraft.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/ProjectListModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qm::ui {

// What the main window's composer decides: the send gate over the chat it shows, whether its editor
// may be edited, sending the draft and giving it back when the turn fails, and dropped files.
//
// The composer binds the main chat's session, context and draft, the sign-in state, the catalog and
// the projects. `mainChat` is the application model's main-chat part: the draft is written there,
// and a turn that ends after the composer has gone still returns its text there (ChatDraft::send),
// as the draft outlives the view.
class ChatComposerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ui::ChatDraft* mainChat READ mainChat WRITE setMainChat NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ChatSession* session READ session WRITE setSession NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ChatContext* context READ context WRITE setContext NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::DesktopAuth* auth READ auth WRITE setAuth NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::CatalogStore* catalog READ catalog WRITE setCatalog NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ui::ProjectListModel* projects READ projects WRITE setProjects NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged FINAL)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged FINAL)

public:
    explicit ChatComposerModel(QObject* parent = nullptr);

    ChatDraft* mainChat() const { return m_mainChat; }
    void setMainChat(ChatDraft* mainChat);
    ChatSession* session() const { return m_session; }
    void setSession(ChatSession* session);
    ChatContext* context() const { return m_context; }
    void setContext(ChatContext* context);
    DesktopAuth* auth() const { return m_auth; }
    void setAuth(DesktopAuth* auth);
    CatalogStore* catalog() const { return m_catalog; }
    void setCatalog(CatalogStore* catalog);
    ProjectListModel* projects() const { return m_projects; }
    void setProjects(ProjectListModel* projects);
    QString draft() const { return m_draft; }
    void setDraft(const QString& draft);

    bool canSend() const { return m_canSend; }
    // Signed in and not saving.
    bool editable() const { return m_editable; }

    // Sends the draft when the gate is open: the draft empties at once, and when the turn is refused
    // or ends with an error while the same chat is shown, its text comes back (SendGate::returnedDraft).
    Q_INVOKABLE void send();
    // The send/stop button: stops a streaming answer, else sends.
    Q_INVOKABLE void sendOrStop();
    // Files dropped on the composer become the next message's attachments, unless the chat is busy.
    Q_INVOKABLE void dropFiles(const QList<QUrl>& urls);

Q_SIGNALS:
    void inputsChanged();
    void canSendChanged();
    void editableChanged();

private:
    void watch();
    void update();
    std::vector<Project> projectRows() const;

    QPointer<ChatDraft> m_mainChat;
    QPointer<ChatSession> m_session;
    QPointer<ChatContext> m_context;
    QPointer<DesktopAuth> m_auth;
    QPointer<CatalogStore> m_catalog;
    QPointer<ProjectListModel> m_projects;
    QString m_draft;
    bool m_canSend = false;
    bool m_editable = false;
    std::vector<QMetaObject::Connection> m_watches;
};

} // namespace qm::ui
