/*
 * Declares the four adapters through which the settings, sidebar, chat screen and composer reach
 * the application model. Each implements the abstract host of its screen's module, so those
 * modules need not include the model. State stays in the model's parts: the only field of each
 * class is a reference to the model, and the base's signals report changes.
 */
#pragma once

#include "Quillmere/Composer/ComposerHost.h"
#include "Quillmere/Conversation/ChatScreenHost.h"
#include "Quillmere/Settings/SettingsHost.h"
#include "Quillmere/Sidebar/SidebarHost.h"

namespace qm::ui {

// A forward declaration is enough for the references below, and keeps the model's header out of
// whatever includes this one.
class ApplicationModel;

// The hosts the screens of the modules below this one are handed: each forwards to the application
// model's parts, and is a part of the model, which owns it.
class AppSettingsHost final : public SettingsHost {
    Q_OBJECT

public:
    // Connects to the model's parts at once, so they have to be created first; the same holds for
    // the other three hosts.
    explicit AppSettingsHost(ApplicationModel& model);

    DesktopAuth* auth() const override;
    AccountModel* account() const override;
    APIClient* client() const override;
    ChatSession* chat() const override;
    QString errorMessage() const override;
    QString appearance() const override;
    void setAppearance(const QString& appearance) override;
    QString textSize() const override;
    void setTextSize(const QString& size) override;
    double transcriptScale() const override;
    bool enterToSend() const override;
    void setEnterToSend(bool enabled) override;
    int pane() const override;
    // Takes a position in settingsSections; a number outside it leaves the pane as it is.
    void setPane(int pane) override;
    void close() override;
    void refreshAccount() override;
    void refreshBalance() override;
    void signIn() override;
    void cancelSignIn() override;
    void signOut() override;

private:
    // A reference, so it can be neither null nor pointed elsewhere: a host serves one model and
    // must not be called once that is gone.
    ApplicationModel& m_model;
};

// What the sidebar may see and do: the saved chats, the destination and the account. Chats are
// named by identifier here, and the calls return nothing; failures to do with history are read
// from historyError().
class AppSidebarHost final : public SidebarHost {
    Q_OBJECT

public:
    explicit AppSidebarHost(ApplicationModel& model);

    DesktopAuth* auth() const override;
    AccountModel* account() const override;
    ChatSession* chat() const override;
    QString destination() const override;
    void setDestination(const QString& destination) override;
    SavedChatSectionsModel* sections() const override;
    QString selectedChatID() const override;
    QString historyError() const override;
    bool isOpeningChat() const override;
    void hideSidebar() override;
    void newChat() override;
    void openChat(const QString& id) override;
    void renameChat(const QString& id, const QString& title) override;
    void removeChat(const QString& id) override;
    void refreshChats() override;
    void refreshBalance() override;
    void signOut() override;

private:
    ApplicationModel& m_model;
};

// What the main chat's screen may see and do, with the sidebar's visibility and the state of
// scheduling, which come from other parts than the chat.
class AppChatScreenHost final : public ChatScreenHost {
    Q_OBJECT

public:
    explicit AppChatScreenHost(ApplicationModel& model);

    AccountModel* account() const override;
    ChatSession* chat() const override;
    ChatContext* context() const override;
    QString chatTitle() const override;
    bool canSave() const override;
    QString errorMessage() const override;
    void setErrorMessage(const QString& message) override;
    double transcriptScale() const override;
    // The navigation's destination as a number, where the sidebar's host gives the name.
    int destination() const override;
    bool sidebarVisible() const override;
    void setSidebarVisible(bool visible) override;
    bool sidebarAvailable() const override;
    bool hasLocalData() const override;
    // True while the schedule is loading or being changed.
    bool schedulingBusy() const override;
    bool schedulingStarted() const override;
    void newChat() override;
    void save() override;
    void confirmReplacingLaterMessages(const QString& turnID) override;
    void createCollectionItem() override;

private:
    ApplicationModel& m_model;
};

// What the composer may see and do. The draft is the main chat's, but projects and agents are
// applied to whichever session and context the caller passes.
class AppComposerHost final : public ComposerHost {
    Q_OBJECT

public:
    explicit AppComposerHost(ApplicationModel& model);

    DesktopAuth* auth() const override;
    CatalogStore* catalog() const override;
    AccountModel* account() const override;
    ProjectListModel* projects() const override;
    AgentListModel* agents() const override;
    bool hasLocalData() const override;
    bool enterToSend() const override;
    ChatDraft* mainChat() const override;
    ChatSession* chat() const override;
    ChatContext* context() const override;
    QString draft() const override;
    void setDraft(const QString& draft) override;
    void refreshAgents() override;
    void selectProject(const QString& projectID, ChatSession* session, ChatContext* context) override;
    void applyAgent(const QString& agentID, ChatSession* session, ChatContext* context) override;

private:
    ApplicationModel& m_model;
};

} // namespace qm::ui
