#pragma once

#include "Quillmere/Composer/ChatDraft.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/AgentListModel.h"
#include "Quillmere/Scheduling/ProjectListModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// What the composers (the main window's and the quick chat's) read and do of the application, and
// all they may: this module sits below the application's, which implements this over its model. The
// main window's chat is here for the main composer, which edits its draft. Main thread only.
class ComposerHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the composers' host.")
    Q_PROPERTY(qm::DesktopAuth* auth READ auth CONSTANT FINAL)
    Q_PROPERTY(qm::CatalogStore* catalog READ catalog CONSTANT FINAL)
    Q_PROPERTY(qm::AccountModel* account READ account CONSTANT FINAL)
    // The account's projects and agents, and whether its local data is open.
    Q_PROPERTY(qm::ui::ProjectListModel* projects READ projects CONSTANT FINAL)
    Q_PROPERTY(qm::ui::AgentListModel* agents READ agents CONSTANT FINAL)
    Q_PROPERTY(bool hasLocalData READ hasLocalData NOTIFY hasLocalDataChanged FINAL)
    // Whether Return sends (else Ctrl+Return does).
    Q_PROPERTY(bool enterToSend READ enterToSend NOTIFY enterToSendChanged FINAL)
    // The main window's chat: where its unsent text lives, its session and context, and that text.
    Q_PROPERTY(qm::ui::ChatDraft* mainChat READ mainChat CONSTANT FINAL)
    Q_PROPERTY(qm::ChatSession* chat READ chat NOTIFY chatChanged FINAL)
    Q_PROPERTY(qm::ChatContext* context READ context NOTIFY contextChanged FINAL)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged FINAL)

public:
    using QObject::QObject;

    virtual DesktopAuth* auth() const = 0;
    virtual CatalogStore* catalog() const = 0;
    virtual AccountModel* account() const = 0;
    virtual ProjectListModel* projects() const = 0;
    virtual AgentListModel* agents() const = 0;
    virtual bool hasLocalData() const = 0;
    virtual bool enterToSend() const = 0;
    virtual ChatDraft* mainChat() const = 0;
    virtual ChatSession* chat() const = 0;
    virtual ChatContext* context() const = 0;
    virtual QString draft() const = 0;
    virtual void setDraft(const QString& draft) = 0;

    // Loads the agent presets again.
    Q_INVOKABLE virtual void refreshAgents() = 0;
    // Puts the project of this identifier ("" for none) into a chat and its context; an identifier
    // that is no UUID changes nothing.
    Q_INVOKABLE virtual void selectProject(const QString& projectID, qm::ChatSession* session,
                                           qm::ChatContext* context) = 0;
    // Applies the loaded agent of this identifier ("" for none) to a chat and its context; an
    // identifier of no loaded agent changes nothing.
    Q_INVOKABLE virtual void applyAgent(const QString& agentID, qm::ChatSession* session, qm::ChatContext* context) = 0;

Q_SIGNALS:
    void hasLocalDataChanged();
    void enterToSendChanged();
    void chatChanged();
    void contextChanged();
    void draftChanged();
    // The model picker was asked to open (from a menu or a shortcut).
    void openModelPicker();
};

} // namespace qm::ui
