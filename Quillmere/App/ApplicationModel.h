#pragma once

#include "Quillmere/App/AgentCollection.h"
#include "Quillmere/App/AppScreenHosts.h"
#include "Quillmere/App/Destination.h"
#include "Quillmere/App/MainChat.h"
#include "Quillmere/App/Navigation.h"
#include "Quillmere/App/ProjectCollection.h"
#include "Quillmere/App/SavedChats.h"
#include "Quillmere/App/SignedInSession.h"
#include "Quillmere/App/WindowPreferences.h"
#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/QuickChat/QuickChatHost.h"
#include "Quillmere/Scheduling/SchedulingModel.h"
#include "Quillmere/Settings/SettingsPane.h"

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Account/LocalAccountData.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/Configuration.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Wire/Agent.h"
#include "QuillmereKit/Wire/SavedChatSummary.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
class TokenStore;
class UserDefaults;
} // namespace qm

namespace qm::ui {

// The application's one central state object: the core objects (service client, sign-in, catalog,
// account, scheduling), the main chat and its context, the signed-in account's local data, the
// lists the sidebar and the collection screens show, the main window's navigation and the four
// window preferences. Made once at start-up by AppState; main thread only.
//
// It is the composition root: it owns that state and every operation on it, and hands views small
// parts with one concern each (preferences, navigation, session, mainChat, savedChats, projects,
// agents, and the scheduling model), whose properties and list models follow its state and whose
// actions call its operations. C++ reads and writes the state here; QML binds only to the parts.
//
// Every property notifies only when its value really changes, except those without a meaningful
// equality (localData, collectionEditor, onClearLocalAccount, otherSession, otherContext), which notify
// on every assignment. The window preferences are written to the standard user defaults on every
// assignment, changed or not.
//
// The model's operations never fail to their callers: a failure becomes a sentence in errorMessage
// (or historyError, or the scheduling model's errorMessage). Interleaving happens only where an
// operation waits, and each checks the state again afterwards: the sign-in generation, one account
// activation at a time with its first-in-first-out waiters, and closingLocalWork.
class ApplicationModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state builds the one application model.")
    // The core objects, fixed for the model's life.
    Q_PROPERTY(qm::APIClient* client READ clientObject CONSTANT)
    Q_PROPERTY(qm::DesktopAuth* auth READ authObject CONSTANT)
    Q_PROPERTY(qm::CatalogStore* catalog READ catalogObject CONSTANT)
    Q_PROPERTY(qm::AccountModel* account READ accountObject CONSTANT)
    Q_PROPERTY(qm::SchedulingModel* scheduling READ schedulingObject CONSTANT)
    Q_PROPERTY(qm::ui::DialogService* dialogs READ dialogsObject CONSTANT)
    // What views bind to, one concern each; fixed for the model's life.
    Q_PROPERTY(qm::ui::WindowPreferences* preferences READ preferences CONSTANT)
    Q_PROPERTY(qm::ui::Navigation* navigation READ navigation CONSTANT)
    Q_PROPERTY(qm::ui::SignedInSession* session READ session CONSTANT)
    Q_PROPERTY(qm::ui::MainChat* mainChat READ mainChat CONSTANT)
    Q_PROPERTY(qm::ui::SavedChats* savedChats READ savedChatsPart CONSTANT)
    Q_PROPERTY(qm::ui::ProjectCollection* projects READ projectsPart CONSTANT)
    Q_PROPERTY(qm::ui::AgentCollection* agents READ agentsPart CONSTANT)
    // What the screens of the modules below this one are handed, one host each.
    Q_PROPERTY(qm::ui::SettingsHost* settings READ settingsHost CONSTANT)
    Q_PROPERTY(qm::ui::SidebarHost* sidebar READ sidebarHost CONSTANT)
    Q_PROPERTY(qm::ui::ChatScreenHost* chatScreen READ chatScreenHost CONSTANT)
    Q_PROPERTY(qm::ui::ComposerHost* composer READ composerHost CONSTANT)
    // The sign-in page of the pending attempt when no browser could open it, to be opened by hand;
    // empty otherwise.
    Q_PROPERTY(QString signInAddress READ signInAddress NOTIFY signInAddressChanged FINAL)

public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    // Window preference keys in the standard user defaults.
    static constexpr std::string_view sidebarWidthKey = "sidebarWidth";
    static constexpr std::string_view appearanceKey = "appearance";
    static constexpr std::string_view textSizeKey = "textSize";
    static constexpr std::string_view enterToSendKey = "enterToSend";
    static constexpr double defaultSidebarWidth = 275;
    // The transcript sizes in order.
    static constexpr std::string_view smallTextSize = "Small";
    static constexpr std::string_view defaultTextSize = "Default";
    static constexpr std::string_view largeTextSize = "Large";
    // The keyring account name of the application's bearer token.
    static constexpr std::string_view tokenAccountName = "desktop-session";
    static constexpr std::string_view newChatTitle = "New chat";
    static constexpr std::string_view signInPageUnavailable = "The sign-in page could not be opened.";
    static constexpr std::string_view accountUnavailable = "Your account could not be loaded. Try again.";
    static constexpr std::string_view agentsUnavailablePrefix = "Agents could not be loaded. ";

    // What the application hands the model; the application gives no client, no token store and no
    // data directory, so the model builds its own from the configuration, the keyring and the
    // default location.
    struct Options {
        std::unique_ptr<APIClient> client;
        std::shared_ptr<TokenStore> tokens;
        std::optional<std::filesystem::path> dataDirectory;
        std::shared_ptr<LocalKeyStore> localKeys;
        // Only the catalog's remembered model goes here; the window preferences, the configuration and
        // the chats use the standard user defaults (AppStorage).
        UserDefaults* defaults = nullptr;
        // The scheduling model's clock, notification bus and settings opener; the desktop's when none.
        std::optional<SchedulingModel::Environment> schedulingEnvironment;
        // The chats' clock (turn watchdog, approval expiry); the system's continuous clock when none.
        std::shared_ptr<ContinuousTimer> chatTimer;
    };

    // Builds the model and starts its observers; sends no request and writes nothing to the keyring
    // or the user defaults. Fails with the configuration's error.
    static Result<std::unique_ptr<ApplicationModel>> make(Options options);
    ~ApplicationModel() override;

    // Core objects.
    APIClient& client() const { return *m_client; }
    DesktopAuth& auth() const { return *m_auth; }
    CatalogStore& catalog() const { return *m_catalog; }
    AccountModel& account() const { return *m_account; }
    SchedulingModel& scheduling() const { return *m_scheduling; }
    DialogService& dialogs() const { return *m_dialogs; }
    const Configuration& configuration() const;
    APIClient* clientObject() const { return m_client.get(); }
    DesktopAuth* authObject() const { return m_auth.get(); }
    CatalogStore* catalogObject() const { return m_catalog.get(); }
    AccountModel* accountObject() const { return m_account.get(); }
    SchedulingModel* schedulingObject() const { return m_scheduling.get(); }
    DialogService* dialogsObject() const { return m_dialogs.get(); }
    // The parts views bind to.
    WindowPreferences* preferences() const { return m_preferences.get(); }
    Navigation* navigation() const { return m_navigation.get(); }
    SignedInSession* session() const { return m_session.get(); }
    MainChat* mainChat() const { return m_mainChat.get(); }
    SavedChats* savedChatsPart() const { return m_savedChatsPart.get(); }
    ProjectCollection* projectsPart() const { return m_projectsPart.get(); }
    AgentCollection* agentsPart() const { return m_agentsPart.get(); }
    SettingsHost* settingsHost() const { return m_settingsHost.get(); }
    SidebarHost* sidebarHost() const { return m_sidebarHost.get(); }
    ChatScreenHost* chatScreenHost() const { return m_chatScreenHost.get(); }
    ComposerHost* composerHost() const { return m_composerHost.get(); }
    // The agent store that serves until an account's local data is open (in memory only).
    AgentStore& placeholderAgents() const { return *m_placeholderAgents; }

    // Local data.
    const std::optional<LocalAccountData>& localData() const { return m_localData; }
    bool hasLocalData() const { return m_localData.has_value(); }
    const std::vector<Project>& projects() const { return m_projects; }
    void setProjects(std::vector<Project> projects);
    bool closingLocalWork() const { return m_runningStops > 0; }
    const std::optional<std::filesystem::path>& dataDirectory() const { return m_dataDirectory; }
    QString dataDirectoryText() const;
    const std::shared_ptr<LocalKeyStore>& localKeys() const { return m_localKeys; }
    const std::vector<Agent>& agentPresets() const { return m_agentPresets; }
    void setAgentPresets(std::vector<Agent> agents);

    // Chats.
    ChatSession& chat() const { return *m_chat; }
    ChatSession* chatObject() const { return m_chat.get(); }
    // The main chat's project, agent, pending files and workspace; replaced together with the chat.
    ChatContext& context() const { return *m_context; }
    ChatContext* contextObject() const { return m_context.get(); }
    // A new chat as the main chat starts one: no agent, the catalog's selected model.
    std::unique_ptr<ChatSession> makeSession() const;
    // The quick chat's session and context, registered by its panel (not owned).
    ChatSession* otherSession() const { return m_otherSession; }
    void setOtherSession(ChatSession* session);
    ChatContext* otherContext() const { return m_otherContext; }
    void setOtherContext(ChatContext* context);
    const std::function<void()>& onClearLocalAccount() const { return m_onClearLocalAccount; }
    bool hasClearLocalAccountHandler() const { return bool(m_onClearLocalAccount); }
    void setOnClearLocalAccount(std::function<void()> handler);
    const std::vector<SavedChatSummary>& savedChats() const { return m_savedChats; }
    void setSavedChats(std::vector<SavedChatSummary> chats);
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<std::string> message);
    QString signInAddress() const { return m_signInAddress; }
    QString errorMessageText() const;
    void setErrorMessageText(const QString& message);
    const std::optional<std::string>& historyError() const { return m_historyError; }
    void setHistoryError(std::optional<std::string> message);
    QString historyErrorText() const;
    bool isOpeningChat() const { return m_isOpeningChat; }
    void setOpeningChat(bool opening);
    const std::optional<SavedChatSummary>& failedChat() const { return m_failedChat; }
    bool hasFailedChat() const { return m_failedChat.has_value(); }
    void setFailedChat(std::optional<SavedChatSummary> chat);

    // Navigation.
    Destination::Value destination() const { return m_destination; }
    void setDestination(Destination::Value destination);
    // The item open in the editor pane; every assignment notifies (the pane reopens).
    const std::optional<CollectionEditor>& collectionEditor() const { return m_collectionEditor; }
    bool hasCollectionEditor() const { return m_collectionEditor.has_value(); }
    void setCollectionEditor(std::optional<CollectionEditor> editor);
    const std::optional<Uuid>& selectedAgentID() const { return m_selectedAgentID; }
    void setSelectedAgentID(std::optional<Uuid> id);
    QString selectedAgentIDText() const;
    const std::optional<Uuid>& selectedProjectID() const { return m_selectedProjectID; }
    void setSelectedProjectID(std::optional<Uuid> id);
    QString selectedProjectIDText() const;
    bool settingsPresented() const { return m_settingsPresented; }
    void setSettingsPresented(bool presented);
    SettingsPane::Value settingsPane() const { return m_settingsPane; }
    // The bug-report sheet; it opens only while signed in with no sign-out running.
    bool bugReportPresented() const { return m_bugReportPresented; }
    void setBugReportPresented(bool presented);
    void setSettingsPane(SettingsPane::Value pane);
    const std::string& draft() const { return m_draft; }
    void setDraft(std::string draft);
    QString draftText() const;
    void setDraftText(const QString& draft);
    bool sidebarVisible() const { return m_sidebarVisible; }
    void setSidebarVisible(bool visible);
    bool sidebarAvailable() const { return m_sidebarAvailable; }
    void setSidebarAvailable(bool available);
    double titlebarInset() const { return m_titlebarInset; }
    void setTitlebarInset(double inset);

    // Window preferences: read once at construction; every assignment writes the standard user defaults.
    double sidebarWidth() const { return m_sidebarWidth; }
    void setSidebarWidth(double width);
    const std::string& appearance() const { return m_appearance; }
    void setAppearance(std::string appearance); // then applyAppearance()
    QString appearanceText() const;
    void setAppearanceText(const QString& appearance);
    const std::string& textSize() const { return m_textSize; }
    void setTextSize(std::string size);
    QString textSizeText() const;
    void setTextSizeText(const QString& size);
    bool enterToSend() const { return m_enterToSend; }
    void setEnterToSend(bool enabled);

    // Gives every top-level window the chosen theme (an unknown name follows the desktop); windows
    // opened later take it from appliedTheme's window scope as they are set up.
    Q_INVOKABLE void applyAppearance();
    // Moves textSize through Small, Default and Large by a signed step, clamped.
    Q_INVOKABLE void adjustTextSize(int step);
    double transcriptScale() const;
    std::string chatTitle() const;
    QString chatTitleText() const;
    bool canSave() const;
    bool hasUnsavedContent() const;

    // Bookkeeping.
    std::int64_t signedInGeneration() const { return m_signedInGeneration; }
    bool activatingLocalAccount() const { return m_activatingLocalAccount; }
    int activationWaiterCount() const { return static_cast<int>(m_activationWaiters.size()); }
    const std::map<Uuid, std::string>& drafts() const { return m_drafts; }

    // ---- Chat-session wiring and sign-in, account activation, stopping local work, forgetting
    // local data and legacy imports (ApplicationModel.cpp, ApplicationModelAccount.cpp).
    // Browser sign-in: opens the service's sign-in page; the callback address completes it.
    Q_INVOKABLE void signIn();
    // Asks about an unsaved chat, stops local work and signs out; returns at once.
    Q_INVOKABLE void signOut();
    // The same, ending when the sign-in state's sign-out has ended.
    QCoro::Task<void> signOutTask();
    QCoro::Task<void> refreshAgents();
    QCoro::Task<void> activateLocalAccount();
    // Winds the account's local work down: chats, quick chat, scheduler, then the stores.
    QCoro::Task<void> stopLocalWork();
    QCoro::Task<void> forgetLocalData();
    QCoro::Task<void> importLegacyAgents(QUrl url);
    QCoro::Task<void> importLegacyTasks(QUrl url);

    // ---- New chats, adopted quick chats, the discard prompt and saved chats (ApplicationModelChats.cpp).
    static constexpr std::string_view keepChatMessage = "Keep this chat?";
    static constexpr std::string_view stopBeforeSavingText = "Stop the response before saving, or discard this chat.";
    static constexpr std::string_view saveBeforeLeavingText =
        "Save this conversation to your account before leaving. Unsent text is not saved.";
    static constexpr std::string_view resultChatMissing =
        "This result chat could not be found. Refresh saved chats and try again.";

    // What the quick chat hands over when it moves into the main window.
    using ChatHandoff = QuickChatHost::Handoff;

    // Asks, when the main chat holds work that replacing it would lose (unsaved turns, a running
    // answer, and with `includingDraft` unsent text or attached files), whether to save, discard or
    // keep it. True when the caller may go on.
    QCoro::Task<bool> prepareToDiscard(bool includingDraft);
    // An empty chat in place of the main one, after asking; refused while saving or opening a chat.
    Q_INVOKABLE void newChat();
    // An empty chat started with `agent`: its model, instructions, project and id.
    void newChat(const Agent& agent);
    Q_INVOKABLE void newChatWithAgent(const QString& agentID);
    // Makes the quick chat's conversation the main chat. True when it is now shown.
    QCoro::Task<bool> adoptChat(ChatHandoff handoff);

    // Lists the account's saved chats; a failure shows in historyError.
    QCoro::Task<void> refreshHistory();
    // Shows a saved chat in a new session, keeping the composer text of the chat left behind.
    QCoro::Task<void> open(SavedChatSummary summary);
    QCoro::Task<void> deleteChat(SavedChatSummary summary);
    // Stores a new title (trimmed, 1 to 200 characters) with the whole stored conversation.
    QCoro::Task<void> rename(SavedChatSummary summary, std::string title);
    // Opens the chat a scheduled run wrote, after listing the saved chats again.
    QCoro::Task<void> openScheduledChat(Uuid id);
    // The main window closes: an unsaved conversation gives way to an empty chat; text and files go.
    Q_INVOKABLE void finishClosingChat();
    // The sidebar's and the root view's actions, by identifier; each starts its work and returns.
    Q_INVOKABLE void openChat(const QString& id);
    Q_INVOKABLE void renameChat(const QString& id, const QString& title);
    Q_INVOKABLE void removeChat(const QString& id);
    Q_INVOKABLE void retryHistory();
    Q_INVOKABLE void retryFailedChat();

    // ---- Projects, agents and the collection editor (ApplicationModelCollections.cpp).
    static constexpr std::string_view agentModelUnavailable =
        "This agent's model is unavailable. Choose another model in Agents.";
    // Lists the open account's projects into `projects` and the scheduling model's; without local
    // data, empties `projects`. A list (or failure) for data closed or switched meanwhile is dropped.
    QCoro::Task<void> refreshProjects();
    // Stores the project (the store's refusal comes back as it is), then lists again; locked
    // without local data.
    QCoro::Task<Result<void>> saveProject(Project project);
    // Stops and awaits the main and quick chats that use the project, closes their contexts, then
    // deletes it and lists again; failures go to errorMessage.
    QCoro::Task<void> deleteProject(Project project);
    // Puts a project (or none) into a chat and its context, with the project's default agent.
    void selectProject(std::optional<Uuid> projectID, ChatSession& session, ChatContext& context);
    // Applies an agent (or none) to a chat and its context, with the agent's project.
    void applyAgent(std::optional<Agent> agent, ChatSession& session, ChatContext& context);
    // Opens the editor of a new item of the section shown.
    Q_INVOKABLE void createCollectionItem();
    // Closes the editor pane and shows the section its item belongs to.
    Q_INVOKABLE void closeCollectionEditor();
    // Opens the editor pane on the scheduled task with that identifier (the detail pane's "Edit").
    Q_INVOKABLE void editScheduledTask(const QString& taskID);
    // The task editor of the task draft open in the editor pane, owned by the caller (the pane's
    // view); none while the pane holds no task draft.
    Q_INVOKABLE QObject* makeTaskEditor();

    // ---- Scheduling callbacks (ApplicationModelScheduling.cpp).
    // Gives the scheduling model what a run's notification, a finished run and the scheduling
    // screens' retry do here; each callback holds this model weakly. Construction calls it once.
    void installSchedulingCallbacks();
    // The scheduling screens' retry with no account attached: loads the account again, then opens
    // its local data, or says why there is none.
    QCoro::Task<void> retrySchedulingStart();

Q_SIGNALS:
    void localDataChanged();
    void projectsChanged();
    void closingLocalWorkChanged();
    void agentPresetsChanged();
    void chatChanged();
    void contextChanged();
    void otherSessionChanged();
    void otherContextChanged();
    void onClearLocalAccountChanged();
    void savedChatsChanged();
    void errorMessageChanged();
    void signInAddressChanged();
    void historyErrorChanged();
    void isOpeningChatChanged();
    void failedChatChanged();
    void destinationChanged();
    void collectionEditorChanged();
    void selectedAgentIDChanged();
    void selectedProjectIDChanged();
    void settingsPresentedChanged();
    void settingsPaneChanged();
    void bugReportPresentedChanged();
    void draftChanged();
    void sidebarVisibleChanged();
    void sidebarAvailableChanged();
    void titlebarInsetChanged();
    void sidebarWidthChanged();
    void appearanceChanged();
    void textSizeChanged();
    void enterToSendChanged();
    void chatTitleChanged();
    void canSaveChanged();
    void hasUnsavedContentChanged();
    void signedInGenerationChanged();
    void activatingLocalAccountChanged();
    // Steps of the account's local work, for the views' progress and for tests that follow them.
    void signedInPassStep(const QString& step);

private:
    void setSignInAddress(const QString& address);
    void setSignInError(std::optional<std::string> message);
    explicit ApplicationModel(QObject* parent = nullptr);
    Result<void> construct(Options options);

    // ---- Chat-session wiring and sign-in (A).
    // Makes `session` the main chat (the previous one is stopped by its caller and released later)
    // and wires it.
    void replaceChat(std::unique_ptr<ChatSession> session);
    // Makes `context` the main chat's (the previous one is closed by its caller and released later).
    void replaceContext(std::unique_ptr<ChatContext> context);
    void connect(ChatSession& session);
    // Files a saved chat into its project, then lists the projects again.
    QCoro::Task<void> fileSavedChat(LocalAccountData data, Uuid projectID, Uuid chatID);
    void connectDerivedValues(ChatSession& session);
    // The quick chat's session stops, its context closes and the panel starts over.
    QCoro::Task<void> stopQuickChat();
    void scheduleDerivedRefresh();
    void refreshDerivedValues();
    void setLocalData(std::optional<LocalAccountData> data);
    // Stops of local work may overlap: the work stays closing until the last of them ends.
    void beginClosingLocalWork();
    void endClosingLocalWork();
    void setActivatingLocalAccount(bool activating);
    void advanceSignedInGeneration();
    void observeAuthentication();
    void observeAccountIdentity();
    QCoro::Task<void> authenticationPass();
    QCoro::Task<void> accountIdentityPass();
    QCoro::Task<void> signedInChanged();
    bool passIsCurrent(std::int64_t generation) const;
    QCoro::Task<void> openLocalAccount(std::optional<Uuid> startedFor);
    bool isBeingStopped(const LocalAccountData& data) const;
    void finishActivation(const std::optional<Uuid>& startedFor);
    // One caller of activateLocalAccount() waiting for the activation that runs; shared with it.
    struct ActivationWaiter {
        std::coroutine_handle<> coroutine;
    };
    class WaitForActivation;

    // ---- New chats and saved chats (B).
    QCoro::Task<void> startNewChat();
    QCoro::Task<void> startNewChat(Agent agent);
    std::optional<SavedChatSummary> listedChat(const QString& id) const;
    // The key of a chat's composer text: its saved identifier, else the session's own.
    static Uuid draftKey(const ChatSession& session);

    // ---- Projects, agents and the collection editor (D).

    // ---- Scheduling callbacks (C).

    std::unique_ptr<APIClient> m_client;
    std::shared_ptr<TokenStore> m_tokens;
    std::unique_ptr<DesktopAuth> m_auth;
    std::unique_ptr<CatalogStore> m_catalog;
    std::unique_ptr<AccountModel> m_account;
    std::shared_ptr<AgentStore> m_placeholderAgents;
    std::unique_ptr<SchedulingModel> m_scheduling;
    std::unique_ptr<DialogService> m_dialogs;
    UserDefaults* m_standardDefaults = nullptr;
    std::shared_ptr<ContinuousTimer> m_chatTimer;

    std::optional<LocalAccountData> m_localData;
    // The data each running stop of local work is closing (once per stop): never reused.
    std::vector<LocalAccountData> m_dataBeingStopped;
    std::vector<Project> m_projects;
    std::unique_ptr<ChatContext> m_context;
    QPointer<ChatSession> m_otherSession;
    QPointer<ChatContext> m_otherContext;
    std::function<void()> m_onClearLocalAccount;
    int m_runningStops = 0;
    std::optional<std::filesystem::path> m_dataDirectory;
    std::shared_ptr<LocalKeyStore> m_localKeys;
    std::unique_ptr<ChatSession> m_chat;
    std::vector<SavedChatSummary> m_savedChats;
    std::optional<std::string> m_errorMessage;
    QString m_signInAddress;
    // The sentence signIn() showed last, which a finished sign-in takes back.
    std::optional<std::string> m_signInError;
    std::optional<std::string> m_historyError;
    bool m_isOpeningChat = false;
    std::optional<SavedChatSummary> m_failedChat;
    Destination::Value m_destination = Destination::Chat;
    std::optional<CollectionEditor> m_collectionEditor;
    std::optional<Uuid> m_selectedAgentID;
    std::optional<Uuid> m_selectedProjectID;
    bool m_settingsPresented = false;
    SettingsPane::Value m_settingsPane = SettingsPane::General;
    bool m_bugReportPresented = false;
    std::string m_draft;
    std::vector<Agent> m_agentPresets;
    bool m_sidebarVisible = true;
    bool m_sidebarAvailable = true;
    double m_titlebarInset = 0;
    double m_sidebarWidth = defaultSidebarWidth;
    std::string m_appearance = "System";
    std::string m_textSize = std::string(defaultTextSize);
    bool m_enterToSend = true;
    std::int64_t m_signedInGeneration = 0;
    std::optional<bool> m_lastSignedIn;
    std::optional<std::int64_t> m_lastCredentialRevision;
    bool m_activatingLocalAccount = false;
    std::deque<std::shared_ptr<ActivationWaiter>> m_activationWaiters;
    std::map<Uuid, std::string> m_drafts;

    // Coalescing: one pass per burst of changes, run from the event loop.
    bool m_authenticationPassScheduled = false;
    bool m_accountIdentityPassScheduled = false;
    bool m_accountRetryArmed = false;
    bool m_derivedRefreshScheduled = false;
    QString m_lastChatTitle;
    bool m_lastCanSave = false;
    bool m_lastHasUnsavedContent = false;
    QMetaObject::Connection m_chatConnections[8];
    QMetaObject::Connection m_contextConnection;

    // Last, so they go first: they read the state above while they live.
    std::unique_ptr<WindowPreferences> m_preferences;
    std::unique_ptr<Navigation> m_navigation;
    std::unique_ptr<SignedInSession> m_session;
    std::unique_ptr<MainChat> m_mainChat;
    std::unique_ptr<SavedChats> m_savedChatsPart;
    std::unique_ptr<ProjectCollection> m_projectsPart;
    std::unique_ptr<AgentCollection> m_agentsPart;
    std::unique_ptr<AppSettingsHost> m_settingsHost;
    std::unique_ptr<AppSidebarHost> m_sidebarHost;
    std::unique_ptr<AppChatScreenHost> m_chatScreenHost;
    std::unique_ptr<AppComposerHost> m_composerHost;
};

} // namespace qm::ui
