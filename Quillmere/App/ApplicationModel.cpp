/*
 * Builds and holds the state behind the main window: sign-in, account, catalog, scheduling, the
 * main chat with its context, and the parts that views bind to. make() runs construct(), whose
 * steps build on earlier ones, and the destructor takes the parts down before the state they
 * follow. Many setters go through assign(), so observers hear of real changes only. The chat title
 * and the two save flags are computed from several objects; a change in one of those queues a
 * single refresh, which compares the results with the last ones announced. Session callbacks reach
 * the model through guarded pointers, since either side can go first.
 */
#include "ApplicationModel.h"

#include "Quillmere/Design/AppStorage.h"
#include "Quillmere/Design/AppTheme.h"
#include "Quillmere/Design/ThemeScope.h"

#include "QuillmereKit/Async/Resume.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Service/KeychainTokenStore.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Storage/LocalRetentionPolicy.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <array>

namespace qm::ui {

namespace {

// An absent value becomes an empty string, so a view cannot tell it from one that is present but
// empty.
QString text(const std::optional<std::string>& value)
{
    return value ? QString::fromStdString(*value) : QString();
}

QString text(const std::optional<Uuid>& value)
{
    return value ? QString::fromStdString(value->toString()) : QString();
}

std::optional<std::string> optionalText(const QString& value)
{
    // The reverse of text(): an empty string from a view means no value, so setErrorMessageText()
    // with empty text clears the message instead of storing an empty one.
    if (value.isEmpty())
        return std::nullopt;
    return value.toStdString();
}

// Stores `value` and notifies only when it differs from what was stored.
template <class T, class Signal>
void assign(ApplicationModel* model, T& stored, T value, Signal signal)
{
    if (stored == value)
        return;
    // Stored before the signal, so a handler that reads the property back gets the new value, and
    // one that sets the same value again stops at the comparison above instead of looping.
    stored = std::move(value);
    Q_EMIT(model->*signal)();
}

// Ordered from small to large with the default at index 1: adjustTextSize() moves by index and
// falls back to 1 for a size it does not find.
constexpr std::array<std::string_view, 3> textSizes{ApplicationModel::smallTextSize,
                                                    ApplicationModel::defaultTextSize,
                                                    ApplicationModel::largeTextSize};

// Nothing but white space and line breaks.
bool isBlank(std::string_view text)
{
    // Converted from UTF-8 first, so that trimmed() also recognises white space outside ASCII,
    // such as a no-break space.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().isEmpty();
}

} // namespace

QString Destination::rawValue(Value destination)
{
    // The value serves as the index, so the table must keep the order of the enumeration;
    // otherwise this and fromRawValue(), which reads the destination from the entry itself, would
    // disagree. A value past the end gives an empty string.
    return std::size_t(destination) < destinationSections.size()
        ? QString::fromLatin1(destinationSections[std::size_t(destination)].rawValue)
        : QString();
}

// The match is exact, including case. Unknown text gives no value, which leaves the fallback to
// the caller.
std::optional<Destination::Value> Destination::fromRawValue(QStringView raw)
{
    for (const DestinationSection& section : destinationSections)
        if (raw == QLatin1String(section.rawValue))
            return section.destination;
    return std::nullopt;
}

QString Destination::viewFile(Value destination)
{
    return std::size_t(destination) < destinationSections.size()
        ? QString::fromLatin1(destinationSections[std::size_t(destination)].viewFile)
        : QString();
}

// ---- Construction

ApplicationModel::ApplicationModel(QObject* parent) : QObject(parent) {}

// Also runs for a model whose construct() stopped at a configuration error, when most members are
// still null. That is why the client and the context are tested before use; resetting an empty
// pointer does nothing.
ApplicationModel::~ApplicationModel()
{
    // The client's running requests outlive the model; none may call back into it.
    if (m_client)
        m_client->setOnSuccess({});
    // The parts first: they follow the state that the steps below take apart.
    m_composerHost.reset();
    // The parts go in the exact reverse of the order in which construct() made them. A part added
    // there belongs at the matching place here.
    m_chatScreenHost.reset();
    m_sidebarHost.reset();
    m_settingsHost.reset();
    m_agentsPart.reset();
    m_projectsPart.reset();
    m_savedChatsPart.reset();
    m_mainChat.reset();
    m_session.reset();
    m_navigation.reset();
    m_preferences.reset();
    // Callers still waiting for an activation end without touching the model.
    for (const auto& waiter : std::exchange(m_activationWaiters, {}))
        if (waiter->coroutine)
            resumeLater(QCoreApplication::instance(), waiter->coroutine);
    // Sessions and the scheduling model first: they refer to the client and the catalog.
    m_chat.reset();
    // The scheduling model holds references to the client and to the placeholder agents, so it has
    // to be gone before the members are destroyed after this body.
    m_scheduling.reset();
    if (m_context)
        m_context->close();
}

Result<std::unique_ptr<ApplicationModel>> ApplicationModel::make(Options options)
{
    std::unique_ptr<ApplicationModel> model(new ApplicationModel());
    // The work that can fail is kept out of the constructor. On an error the half-built model is
    // destroyed on return, and the caller receives only the error.
    auto built = model->construct(std::move(options));
    if (!built)
        return built.error();
    return model;
}

// Loading the configuration is the one step that can end this early; from the token store on,
// there is no error return. The order matters: the token store needs the configuration's origin,
// the client needs the token store, and sign-in, catalog, account and scheduling all take the
// client.
Result<void> ApplicationModel::construct(Options options)
{
    // 1. Initial values; the window preferences are read straight into storage (nothing is written
    // and no appearance is applied).
    m_standardDefaults = &AppStorage::instance().defaults();
    const UserDefaults& standard = *m_standardDefaults;
    const double width = standard.number(sidebarWidthKey).value_or(0);
    // A stored 0 counts as no width, so the sidebar starts at its default width in both cases.
    m_sidebarWidth = width == 0 ? defaultSidebarWidth : width;
    m_appearance = standard.string(appearanceKey).value_or("System");
    m_textSize = standard.string(textSizeKey).value_or(std::string(defaultTextSize));
    m_enterToSend = standard.boolean(enterToSendKey).value_or(true);
    m_dialogs = std::make_unique<DialogService>();
    // This queues a refresh of the derived values, which reads the chat and the account, and
    // neither exists yet. It works because the refresh waits for the event loop, by which time
    // construct() has returned.
    replaceContext(std::make_unique<ChatContext>());

    // 2. The arguments kept as they are.
    m_dataDirectory = options.dataDirectory;
    m_chatTimer = options.chatTimer ? options.chatTimer : ContinuousTimer::system();
    m_localKeys = options.localKeys ? options.localKeys : std::make_shared<KeychainLocalKeyStore>();

    // 3. Configuration: the given client's, else loaded from the environment and the standard defaults.
    std::optional<Configuration> configuration;
    // Read here, before step 5 moves the client out of the options.
    if (options.client) {
        configuration = options.client->configuration();
    } else {
        QM_TRY(configuration, Configuration::load(Configuration::processEnvironment(), standard));
    }

    // 4. Token store: the given one, else the keyring's item for this origin.
    m_tokens = options.tokens ? options.tokens
                              : std::make_shared<KeychainTokenStore>(configuration->origin(),
                                                                     std::string(KeychainTokenStore::applicationService),
                                                                     std::string(tokenAccountName));

    // 5. The service client.
    m_client = options.client ? std::move(options.client) : std::make_unique<APIClient>(*configuration, m_tokens);

    // 6. Sign-in, which opens the sign-in page in the user's browser.
    m_auth = std::make_unique<DesktopAuth>(*m_client, m_tokens);
    m_auth->setBrowserOpener([](const QUrl& page) { return QDesktopServices::openUrl(page); });

    // 7. The catalog: the only object given the `defaults` argument.
    m_catalog = std::make_unique<CatalogStore>(*m_client, options.defaults ? *options.defaults : *m_standardDefaults);

    // 8. The account.
    m_account = std::make_unique<AccountModel>(*m_client);

    // 9. The agent store that serves until an account's data is open: in memory, no account.
    std::optional<std::filesystem::path> agentsDirectory;
    if (m_dataDirectory)
        agentsDirectory = *m_dataDirectory / "Agents";
    m_placeholderAgents = std::make_shared<AgentStore>(agentsDirectory, std::nullopt,
                                                       std::make_shared<KeychainLocalKeyStore>());

    // 10. The scheduling model over the client and the placeholder agents.
    m_scheduling = options.schedulingEnvironment
                       ? std::make_unique<SchedulingModel>(*m_client, m_placeholderAgents,
                                                           std::move(*options.schedulingEnvironment))
                       : std::make_unique<SchedulingModel>(*m_client, m_placeholderAgents);

    // 11, 12. The main chat, wired to the model.
    replaceChat(makeSession());

    // 13. The scheduling model's callbacks: open a chat, open a task, a run completed, retry.
    installSchedulingCallbacks();

    // 14. The observers of the sign-in state and of the account's identity.
    observeAuthentication();
    observeAccountIdentity();

    // Derived values follow the objects they are computed from.
    for (auto signal : {&DesktopAuth::isSignedInChanged})
        QObject::connect(m_auth.get(), signal, this, &ApplicationModel::scheduleDerivedRefresh);
    QObject::connect(m_account.get(), &AccountModel::accountChanged, this, &ApplicationModel::scheduleDerivedRefresh);
    // Saved chats feed the title, an opening chat feeds canSave(), the draft feeds
    // hasUnsavedContent(), and a replaced chat feeds all three. Attachments are connected in
    // replaceContext() and the session's own signals in connectDerivedValues(). A new input to a
    // derived value needs such a connection, or its change signal comes late or not at all.
    for (auto signal : {&ApplicationModel::savedChatsChanged, &ApplicationModel::isOpeningChatChanged,
                        &ApplicationModel::draftChanged, &ApplicationModel::chatChanged})
        QObject::connect(this, signal, this, &ApplicationModel::scheduleDerivedRefresh);
    // Seeds the values that the refresh compares against, so the refresh already queued during
    // construction announces nothing unless something has changed since.
    m_lastChatTitle = chatTitleText();
    m_lastCanSave = canSave();
    m_lastHasUnsavedContent = hasUnsavedContent();

    // 15. The parts views bind to, over the state built above.
    m_preferences = std::make_unique<WindowPreferences>(*this);
    m_navigation = std::make_unique<Navigation>(*this);
    m_session = std::make_unique<SignedInSession>(*this);
    m_mainChat = std::make_unique<MainChat>(*this);
    m_savedChatsPart = std::make_unique<SavedChats>(*this);
    m_projectsPart = std::make_unique<ProjectCollection>(*this);
    m_agentsPart = std::make_unique<AgentCollection>(*this);
    m_settingsHost = std::make_unique<AppSettingsHost>(*this);
    m_sidebarHost = std::make_unique<AppSidebarHost>(*this);
    m_chatScreenHost = std::make_unique<AppChatScreenHost>(*this);
    m_composerHost = std::make_unique<AppComposerHost>(*this);
    return {};
}

const Configuration& ApplicationModel::configuration() const { return m_client->configuration(); }

std::unique_ptr<ChatSession> ApplicationModel::makeSession() const
{
    // The session comes back without the model's callbacks; replaceChat() attaches them.
    return std::make_unique<ChatSession>(*m_client, *m_catalog, std::nullopt, *m_standardDefaults, m_chatTimer);
}

void ApplicationModel::replaceContext(std::unique_ptr<ChatContext> context)
{
    // The old context lives on until the event loop deletes it and could still signal, so its
    // connection is cut first. On the first call there is none, and disconnect() only returns
    // false.
    QObject::disconnect(m_contextConnection);
    if (m_context)
        m_context.release()->deleteLater();
    // The pointer was released above, so this assignment does not delete the old context at once,
    // and code still running on it can finish.
    m_context = std::move(context);
    m_contextConnection = QObject::connect(m_context.get(), &ChatContext::attachmentsChanged, this,
                                           &ApplicationModel::scheduleDerivedRefresh);
    Q_EMIT contextChanged();
    scheduleDerivedRefresh();
}

void ApplicationModel::replaceChat(std::unique_ptr<ChatSession> session)
{
    if (m_chat) {
        // Without this, the old session could keep triggering refreshes until its deferred
        // deletion, and its connections would be overwritten unseen by those of the new one.
        for (auto& connection : m_chatConnections)
            QObject::disconnect(connection);
        // Released from the event loop: the replaced session may be the one whose callback is running.
        m_chat.release()->deleteLater();
    }
    m_chat = std::move(session);
    connect(*m_chat);
    connectDerivedValues(*m_chat);
    // Sent once the new session is in place and wired, so handlers can use it straight away. It
    // also queues the derived refresh, except on the first call, which comes before construct()
    // makes that connection.
    Q_EMIT chatChanged();
}

// ---- The main chat's callbacks

QCoro::Task<void> ApplicationModel::fileSavedChat(LocalAccountData data, Uuid projectID, Uuid chatID)
{
    // The account data and both ids are taken by value, so they live in the coroutine's frame
    // while it waits, whatever happens to the caller's copies. The retention policy is fixed here,
    // before the wait.
    const LocalRetentionPolicy retention{m_account->zeroRetentionEnabled()};
    auto associated = co_await data.projects().associateSavedChat(projectID, chatID, true, retention);
    if (!associated) {
        setErrorMessage(associated.error().description());
        co_return;
    }
    co_await refreshProjects();
}

void ApplicationModel::connect(ChatSession& session)
{
    QPointer<ApplicationModel> weak(this);
    // The conditions are read afresh at each call, so a sign-out or a stop of local work takes
    // effect without telling the session. If the model is gone, the answer is no.
    session.setSavingAllowed([weak] {
        return weak && weak->m_account->canSaveChats() && !weak->closingLocalWork() && weak->m_auth->isSignedIn()
               && !weak->m_auth->isSigningOut();
    });
    QPointer<ChatSession> weakSession(&session);
    session.setOnSaved([weak, weakSession](const SavedChatSummary& summary) {
        if (!weak || !weak->m_auth->isSignedIn())
            return;
        // A session that replaceChat() has swapped out may still finish a save before it is
        // deleted. Its result must not alter the list or be filed under the project of the chat
        // that took its place.
        if (!weakSession || weak->m_chat.get() != weakSession.data())
            return;
        // A re-saved chat moves to the top with its new title and date.
        auto chats = weak->m_savedChats;
        std::erase_if(chats, [&](const SavedChatSummary& entry) { return entry.id == summary.id; });
        // The removal is published separately from the insertion. With chats A and B, saving B
        // again publishes A alone, then B and A; a chat new to the list skips the first step.
        if (chats != weak->m_savedChats)
            weak->setSavedChats(chats);
        chats.insert(chats.begin(), summary);
        weak->setSavedChats(std::move(chats));
        // The chat joins its project, with the data and project of this moment; not awaited.
        if (const auto& projectID = weak->m_context->projectID(); projectID && weak->m_localData)
            weak->fileSavedChat(*weak->m_localData, *projectID, summary.id);
    });
    session.setOnCompleted([weak]() -> QCoro::Task<void> {
        if (!weak || !weak->m_auth->isSignedIn())
            co_return;
        // The balance is fetched again after every turn, even within the account's quiet period.
        co_await weak->m_account->refresh(true);
    });
}

void ApplicationModel::connectDerivedValues(ChatSession& session)
{
    int i = 0;
    // Each connection takes the next slot of m_chatConnections, which lets replaceChat() cut
    // exactly these. A signal added to this list needs a slot there as well.
    for (auto signal : {&ChatSession::conversationChanged, &ChatSession::savedIDChanged, &ChatSession::isBusyChanged,
                        &ChatSession::isDirtyChanged, &ChatSession::hasContentChanged,
                        &ChatSession::needsDiscardConfirmationChanged, &ChatSession::isStreamingChanged})
        m_chatConnections[i++] = QObject::connect(&session, signal, this, &ApplicationModel::scheduleDerivedRefresh);
}

void ApplicationModel::scheduleDerivedRefresh()
{
    // One action can raise several of the connected signals, for example when a turn ends and the
    // busy, dirty and content states change together. The first one queues the refresh and the
    // others find it pending.
    if (m_derivedRefreshScheduled)
        return;
    m_derivedRefreshScheduled = true;
    // The queued call belongs to this object, so Qt discards it if the model is destroyed first.
    QMetaObject::invokeMethod(this, &ApplicationModel::refreshDerivedValues, Qt::QueuedConnection);
}

void ApplicationModel::refreshDerivedValues()
{
    // Cleared before the signals below: a handler that changes one of the inputs can then queue
    // another refresh. Cleared afterwards, that change would find the flag still set and go
    // unannounced.
    m_derivedRefreshScheduled = false;
    assign(this, m_lastChatTitle, chatTitleText(), &ApplicationModel::chatTitleChanged);
    assign(this, m_lastCanSave, canSave(), &ApplicationModel::canSaveChanged);
    assign(this, m_lastHasUnsavedContent, hasUnsavedContent(), &ApplicationModel::hasUnsavedContentChanged);
}

// ---- Plain properties

void ApplicationModel::setLocalData(std::optional<LocalAccountData> data)
{
    // There is no comparison here, unlike in assign(), so handlers must expect the signal even
    // when the data is the same.
    m_localData = std::move(data);
    Q_EMIT localDataChanged();
}

void ApplicationModel::setProjects(std::vector<Project> projects)
{
    assign(this, m_projects, std::move(projects), &ApplicationModel::projectsChanged);
}

void ApplicationModel::beginClosingLocalWork()
{
    // Stops may overlap, so they are counted and only the outermost pair notifies. For two
    // overlapping stops the count runs 1, 2, 1, 0, with signals at the first 1 and at 0.
    if (m_runningStops++ == 0)
        Q_EMIT closingLocalWorkChanged();
}

void ApplicationModel::endClosingLocalWork()
{
    // Must be paired with an earlier beginClosingLocalWork(). An extra call would take the count
    // to -1, and the next begin would then not start from 0 and would stay silent.
    if (--m_runningStops == 0)
        Q_EMIT closingLocalWorkChanged();
}

QString ApplicationModel::dataDirectoryText() const
{
    return m_dataDirectory ? QString::fromStdString(m_dataDirectory->string()) : QString();
}

void ApplicationModel::setAgentPresets(std::vector<Agent> agents)
{
    assign(this, m_agentPresets, std::move(agents), &ApplicationModel::agentPresetsChanged);
}

void ApplicationModel::setOtherSession(ChatSession* session)
{
    m_otherSession = session;
    Q_EMIT otherSessionChanged();
}

void ApplicationModel::setOtherContext(ChatContext* context)
{
    m_otherContext = context;
    Q_EMIT otherContextChanged();
}

void ApplicationModel::setOnClearLocalAccount(std::function<void()> handler)
{
    m_onClearLocalAccount = std::move(handler);
    Q_EMIT onClearLocalAccountChanged();
}

void ApplicationModel::setSavedChats(std::vector<SavedChatSummary> chats)
{
    assign(this, m_savedChats, std::move(chats), &ApplicationModel::savedChatsChanged);
}

void ApplicationModel::setErrorMessage(std::optional<std::string> message)
{
    assign(this, m_errorMessage, std::move(message), &ApplicationModel::errorMessageChanged);
}

QString ApplicationModel::errorMessageText() const { return text(m_errorMessage); }
void ApplicationModel::setErrorMessageText(const QString& message) { setErrorMessage(optionalText(message)); }

void ApplicationModel::setHistoryError(std::optional<std::string> message)
{
    assign(this, m_historyError, std::move(message), &ApplicationModel::historyErrorChanged);
}

QString ApplicationModel::historyErrorText() const { return text(m_historyError); }

void ApplicationModel::setOpeningChat(bool opening)
{
    assign(this, m_isOpeningChat, opening, &ApplicationModel::isOpeningChatChanged);
}

void ApplicationModel::setFailedChat(std::optional<SavedChatSummary> chat)
{
    assign(this, m_failedChat, std::move(chat), &ApplicationModel::failedChatChanged);
}

void ApplicationModel::setDestination(Destination::Value destination)
{
    assign(this, m_destination, destination, &ApplicationModel::destinationChanged);
}

void ApplicationModel::setCollectionEditor(std::optional<CollectionEditor> editor)
{
    m_collectionEditor = std::move(editor);
    Q_EMIT collectionEditorChanged();
}

void ApplicationModel::setSelectedAgentID(std::optional<Uuid> id)
{
    assign(this, m_selectedAgentID, std::move(id), &ApplicationModel::selectedAgentIDChanged);
}

QString ApplicationModel::selectedAgentIDText() const { return text(m_selectedAgentID); }

void ApplicationModel::setSelectedProjectID(std::optional<Uuid> id)
{
    assign(this, m_selectedProjectID, std::move(id), &ApplicationModel::selectedProjectIDChanged);
}

QString ApplicationModel::selectedProjectIDText() const { return text(m_selectedProjectID); }

void ApplicationModel::setSettingsPresented(bool presented)
{
    assign(this, m_settingsPresented, presented, &ApplicationModel::settingsPresentedChanged);
}

void ApplicationModel::setBugReportPresented(bool presented)
{
    // A request to open is dropped without a signal while signed out or signing out. Closing is
    // never refused, so a report already open when sign-out begins can still be dismissed.
    if (presented && (!m_auth->isSignedIn() || m_auth->isSigningOut()))
        return;
    assign(this, m_bugReportPresented, presented, &ApplicationModel::bugReportPresentedChanged);
}

void ApplicationModel::setSettingsPane(SettingsPane::Value pane)
{
    assign(this, m_settingsPane, pane, &ApplicationModel::settingsPaneChanged);
}

void ApplicationModel::setDraft(std::string draft)
{
    assign(this, m_draft, std::move(draft), &ApplicationModel::draftChanged);
}

QString ApplicationModel::draftText() const { return QString::fromStdString(m_draft); }
void ApplicationModel::setDraftText(const QString& draft) { setDraft(draft.toStdString()); }

void ApplicationModel::setSidebarVisible(bool visible)
{
    assign(this, m_sidebarVisible, visible, &ApplicationModel::sidebarVisibleChanged);
}

void ApplicationModel::setSidebarAvailable(bool available)
{
    assign(this, m_sidebarAvailable, available, &ApplicationModel::sidebarAvailableChanged);
}

void ApplicationModel::setTitlebarInset(double inset)
{
    assign(this, m_titlebarInset, inset, &ApplicationModel::titlebarInsetChanged);
}

// ---- Window preferences

void ApplicationModel::setSidebarWidth(double width)
{
    // Written on every call, even when the width is unchanged; only the signal depends on a
    // difference.
    m_standardDefaults->setNumber(sidebarWidthKey, width);
    assign(this, m_sidebarWidth, width, &ApplicationModel::sidebarWidthChanged);
}

void ApplicationModel::setAppearance(std::string appearance)
{
    // Saved before assign(), which moves the text away. The name is not checked, here or when it
    // is read at start-up.
    m_standardDefaults->setString(appearanceKey, appearance);
    assign(this, m_appearance, std::move(appearance), &ApplicationModel::appearanceChanged);
    // Runs even if the name is unchanged, so setting it again also reaches windows opened since
    // the last time.
    applyAppearance();
}

QString ApplicationModel::appearanceText() const { return QString::fromStdString(m_appearance); }
void ApplicationModel::setAppearanceText(const QString& appearance) { setAppearance(appearance.toStdString()); }

void ApplicationModel::setTextSize(std::string size)
{
    m_standardDefaults->setString(textSizeKey, size);
    assign(this, m_textSize, std::move(size), &ApplicationModel::textSizeChanged);
}

QString ApplicationModel::textSizeText() const { return QString::fromStdString(m_textSize); }
void ApplicationModel::setTextSizeText(const QString& size) { setTextSize(size.toStdString()); }

void ApplicationModel::setEnterToSend(bool enabled)
{
    m_standardDefaults->setBool(enterToSendKey, enabled);
    assign(this, m_enterToSend, enabled, &ApplicationModel::enterToSendChanged);
}

// Reaches only windows that exist at the time of the call; one created later is not touched until
// this runs again.
void ApplicationModel::applyAppearance()
{
    // Windows opened by another window (popovers, sheets) follow that window's scope; every other
    // top-level window takes the theme, which forces its colour scheme ("System" and unknown names
    // follow the desktop).
    const AppTheme::Value theme = AppTheme::fromStored(appearanceText());
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->transientParent() || !qobject_cast<QQuickWindow*>(window))
            continue;
        if (ThemeScope* scope = ThemeScope::of(window))
            scope->setTheme(theme);
    }
}

void ApplicationModel::adjustTextSize(int step)
{
    const auto found = std::find(textSizes.begin(), textSizes.end(), m_textSize);
    // A stored size outside the table counts as the default. From there a step of 1 gives index 2,
    // the large size; another gives 3, which the clamp brings back to 2, so stepping past either
    // end stays put.
    const long current = found == textSizes.end() ? 1 : found - textSizes.begin();
    const long next = std::clamp<long>(current + step, 0, static_cast<long>(textSizes.size()) - 1);
    setTextSize(std::string(textSizes[static_cast<std::size_t>(next)]));
}

double ApplicationModel::transcriptScale() const
{
    if (m_textSize == smallTextSize)
        return 0.9;
    if (m_textSize == largeTextSize)
        return 1.15;
    // Unknown sizes end here too, in line with adjustTextSize(), which treats them as the default.
    return 1.0;
}

// ---- Derived values

std::string ApplicationModel::chatTitle() const
{
    // The first source that applies wins: the conversation's own title, the saved list's entry,
    // the first message, then the fixed text for a new chat.
    const SavedConversation& conversation = m_chat->conversation();
    if (conversation.title)
        return *conversation.title;
    // A saved chat may be missing from the list, for instance before the list is loaded; the
    // search then falls through to the first message.
    if (const auto& saved = m_chat->savedID()) {
        for (const auto& entry : m_savedChats)
            if (entry.id == *saved)
                return entry.title;
    }
    if (!conversation.turns.empty()) {
        // The first line of the first message, cut at any kind of line break.
        const QString user = QString::fromStdString(conversation.turns.front().user);
        qsizetype end = 0;
        while (end < user.size()) {
            const char16_t c = user.at(end).unicode();
            // Besides the ASCII breaks these are the Unicode next line, line separator and
            // paragraph separator. Each is a single UTF-16 unit outside the surrogate range, so
            // the cut cannot split a character. "Plan\r\nDetails" gives "Plan".
            if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029)
                break;
            ++end;
        }
        return user.left(end).toStdString();
    }
    return std::string(newChatTitle);
}

QString ApplicationModel::chatTitleText() const { return QString::fromStdString(chatTitle()); }

bool ApplicationModel::canSave() const
{
    // A chat that was never saved needs only content, while a saved one must also have changed
    // since. A busy chat, or one about to be replaced by the chat being opened, cannot be saved.
    return m_account->canSaveChats() && m_auth->isSignedIn() && m_chat->hasContent() && !m_chat->isBusy()
           && !m_isOpeningChat && (!m_chat->savedID() || m_chat->isDirty());
}

bool ApplicationModel::hasUnsavedContent() const
{
    // Any one of these is enough. A reply still streaming counts even if the session asks for no
    // confirmation, and an attached file counts without any text, but a draft of spaces alone does
    // not.
    return m_chat->needsDiscardConfirmation() || m_chat->isStreaming() || !isBlank(m_draft)
           || !m_context->attachments().files().empty();
}

} // namespace qm::ui
