#pragma once

#include "LocalAccessChain.h"

#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/ProjectListModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace qm::ui {

// The state behind a chat's local-access and attachment strip: the current mode as the session's
// grant says, whether the tool modes can be chosen, and the one piece of state of its own, the mode
// being asked for (folder chooser or confirmation), kept by a LocalAccessChain over the chat's session
// and context. The strip binds a session, a context, the catalog, the account and the projects; the
// folder chooser is the strip's (folderRequested, answered with folderChosen or folderCancelled).
class HarnessControlsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ChatSession* session READ session WRITE setSession NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ChatContext* context READ context WRITE setContext NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::CatalogStore* catalog READ catalog WRITE setCatalog NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::AccountModel* account READ account WRITE setAccount NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ui::ProjectListModel* projects READ projects WRITE setProjects NOTIFY inputsChanged FINAL)
    // The current mode's identifier ("off" without a grant) and its title.
    Q_PROPERTY(QString mode READ mode NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString modeTitle READ modeTitle NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool toolModesChoosable READ toolModesChoosable NOTIFY stateChanged FINAL)
    // The mode whose confirmation shows, "" when none.
    Q_PROPERTY(QString confirmingMode READ confirmingMode NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool choosingFolder READ choosingFolder NOTIFY stateChanged FINAL)
    // What the confirmations say: the executor's own risk and billing texts.
    Q_PROPERTY(QString fullAccessDisclosure READ fullAccessDisclosure CONSTANT FINAL)
    Q_PROPERTY(QString billingDisclosure READ billingDisclosure CONSTANT FINAL)

public:
    explicit HarnessControlsModel(QObject* parent = nullptr);
    ~HarnessControlsModel() override;

    ChatSession* session() const { return m_session; }
    void setSession(ChatSession* session);
    ChatContext* context() const { return m_context; }
    void setContext(ChatContext* context);
    CatalogStore* catalog() const { return m_catalog; }
    void setCatalog(CatalogStore* catalog);
    AccountModel* account() const { return m_account; }
    void setAccount(AccountModel* account);
    ProjectListModel* projects() const { return m_projects; }
    void setProjects(ProjectListModel* projects);

    QString mode() const;
    QString modeTitle() const;
    bool busy() const;
    bool toolModesChoosable() const;
    QString confirmingMode() const;
    bool choosingFolder() const;
    static QString fullAccessDisclosure();
    static QString billingDisclosure();

    // The title of a mode identifier; "" for an unknown one.
    Q_INVOKABLE static QString titleOf(const QString& mode);
    // A menu choice by mode identifier; an unknown identifier does nothing.
    Q_INVOKABLE void choose(const QString& mode);
    Q_INVOKABLE void folderChosen(const QUrl& folder);
    Q_INVOKABLE void folderCancelled();
    // A chooser of the strip could not be shown: the folder being asked for counts as cancelled, and
    // `message` becomes the chat context's error.
    Q_INVOKABLE void chooserFailed(const QString& message);
    Q_INVOKABLE void cancelConfirmation();
    Q_INVOKABLE void confirm();
    // Files dropped on the strip, taken unless the chat is busy.
    Q_INVOKABLE void dropFiles(const QList<QUrl>& urls);

Q_SIGNALS:
    void inputsChanged();
    void stateChanged();
    // The strip shows its folder chooser.
    void folderRequested();

private:
    void rebuild();
    void watch();
    std::optional<WorkspaceBookmark> projectFolder() const;

    QPointer<ChatSession> m_session;
    QPointer<ChatContext> m_context;
    QPointer<CatalogStore> m_catalog;
    QPointer<AccountModel> m_account;
    QPointer<ProjectListModel> m_projects;
    std::unique_ptr<ChatSessionAccess> m_access;
    std::unique_ptr<LocalAccessChain> m_chain;
    std::vector<QMetaObject::Connection> m_watches;
};

} // namespace qm::ui
