// Sign-in and account activation, stopping local work, forgetting local data and legacy imports.

#include "ApplicationModel.h"

#include "QuillmereKit/Async/Resume.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include <QCoreApplication>

#include <algorithm>
#include <coroutine>

namespace qm::ui {

class ApplicationModel::WaitForActivation {
public:
    explicit WaitForActivation(std::shared_ptr<ActivationWaiter> waiter) : m_waiter(std::move(waiter)) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) { m_waiter->coroutine = coroutine; }
    void await_resume() const {}

private:
    std::shared_ptr<ActivationWaiter> m_waiter;
};

// ---- Observers

void ApplicationModel::observeAuthentication()
{
    // Any burst of changes of the three values runs one pass from the event loop, which reads the
    // values current then.
    const auto schedule = [this] {
        if (m_authenticationPassScheduled)
            return;
        m_authenticationPassScheduled = true;
        QMetaObject::invokeMethod(this, [this] { (void)authenticationPass(); }, Qt::QueuedConnection);
    };
    QObject::connect(m_auth.get(), &DesktopAuth::isSignedInChanged, this, schedule);
    QObject::connect(m_auth.get(), &DesktopAuth::isSigningOutChanged, this, schedule);
    QObject::connect(m_auth.get(), &DesktopAuth::credentialRevisionChanged, this, schedule);
}

void ApplicationModel::observeAccountIdentity()
{
    // An account that could not be read (the service was down) is read again once the service answers
    // some later request with success, once per failure: otherwise "Balance unavailable" and what waits
    // for the account (local data, projects) stay until the person asks for the balance.
    const auto arm = [this] {
        m_accountRetryArmed = !m_account->isRefreshing() && m_account->errorMessage().has_value()
                              && !m_account->hasAccount();
    };
    QObject::connect(m_account.get(), &AccountModel::errorMessageChanged, this, arm);
    QObject::connect(m_account.get(), &AccountModel::isRefreshingChanged, this, arm);
    m_client->setOnSuccess([this, guard = QPointer<ApplicationModel>(this)] {
        if (!guard || !m_accountRetryArmed)
            return;
        m_accountRetryArmed = false;
        QMetaObject::invokeMethod(this, [this] {
            if (m_auth->isSignedIn() && !m_account->hasAccount())
                (void)m_account->refresh(true);
        }, Qt::QueuedConnection);
    });
    QObject::connect(m_account.get(), &AccountModel::accountChanged, this, [this, last = std::optional<Uuid>()]() mutable {
        // Only a change of the identity counts, not of the balance.
        const auto id = m_account->accountID();
        if (id == last)
            return;
        last = id;
        if (m_accountIdentityPassScheduled)
            return;
        m_accountIdentityPassScheduled = true;
        QMetaObject::invokeMethod(this, [this] { (void)accountIdentityPass(); }, Qt::QueuedConnection);
    });
}

QCoro::Task<void> ApplicationModel::authenticationPass()
{
    // A change from now on schedules another pass.
    m_authenticationPassScheduled = false;
    if (m_auth->isSigningOut()) {
        advanceSignedInGeneration();
        co_await stopLocalWork();
    } else {
        co_await signedInChanged();
    }
}

QCoro::Task<void> ApplicationModel::accountIdentityPass()
{
    m_accountIdentityPassScheduled = false;
    const auto id = m_account->accountID();
    // Also when no data is open: a signed-in pass whose forced refresh found another one running (or
    // failed) saw no account and opened nothing, and nothing else would open it once the account arrives.
    if (id && (!m_localData || m_localData->context().accountID() != *id) && m_auth->isSignedIn()
        && !m_auth->isSigningOut())
        co_await activateLocalAccount();
}

void ApplicationModel::advanceSignedInGeneration()
{
    ++m_signedInGeneration;
    Q_EMIT signedInGenerationChanged();
}

bool ApplicationModel::passIsCurrent(std::int64_t generation) const
{
    return m_auth->isSignedIn() && !m_auth->isSigningOut() && m_signedInGeneration == generation;
}

// ---- The sign-in state

QCoro::Task<void> ApplicationModel::signedInChanged()
{
    if (m_lastSignedIn == m_auth->isSignedIn() && m_lastCredentialRevision == m_auth->credentialRevision())
        co_return;
    m_lastSignedIn = m_auth->isSignedIn();
    m_lastCredentialRevision = m_auth->credentialRevision();
    advanceSignedInGeneration();
    const std::int64_t generation = m_signedInGeneration;

    if (!m_auth->isSignedIn()) {
        // Signed out: always completes, whatever changes meanwhile. What the account showed goes
        // before local work stops, so a sign-in that lands meanwhile has its own account and lists
        // cleared by nobody.
        m_chat->stop();
        m_account->clear();
        setSavedChats({});
        m_drafts.clear();
        setDraft({});
        setErrorMessage(std::nullopt);
        setHistoryError(std::nullopt);
        setFailedChat(std::nullopt);
        setDestination(Destination::Chat);
        const QPointer<ChatSession> signedOutChat(m_chat.get());
        co_await stopLocalWork();
        // The stopped chat is replaced once its turn has ended, unless that happened meanwhile.
        if (m_chat.get() == signedOutChat.data())
            replaceChat(makeSession());
        Q_EMIT signedInPassStep(QStringLiteral("finished"));
        co_return;
    }

    // Signed in, however the callback arrived (a browser, or an address opened by hand): what the
    // attempt said on its way is answered, and its address is used up. A later error stays.
    if (m_signInError && m_errorMessage == m_signInError)
        setErrorMessage(std::nullopt);
    m_signInError.reset();
    setSignInAddress({});

    Q_EMIT signedInPassStep(QStringLiteral("catalog"));
    co_await m_catalog->refresh();
    if (!passIsCurrent(generation))
        co_return;
    // An empty chat follows the catalog's selection.
    if (!m_chat->hasContent() && m_catalog->selectedModelID())
        m_chat->selectModel(*m_catalog->selectedModelID());

    Q_EMIT signedInPassStep(QStringLiteral("account"));
    co_await m_account->refresh(true);
    if (!passIsCurrent(generation))
        co_return;

    if (m_account->accountID()) {
        co_await activateLocalAccount();
    } else {
        // The scheduling screen shows why nothing of the account can be opened.
        m_scheduling->setErrorMessage(m_account->errorMessage().value_or(std::string(accountUnavailable)));
    }

    if (!passIsCurrent(generation))
        co_return;
    Q_EMIT signedInPassStep(QStringLiteral("history"));
    co_await refreshHistory();
    Q_EMIT signedInPassStep(QStringLiteral("finished"));
}

// ---- Account activation

QCoro::Task<void> ApplicationModel::activateLocalAccount()
{
    if (!m_auth->isSignedIn() || m_auth->isSigningOut())
        co_return;
    if (m_activatingLocalAccount) {
        // The activation running now answers for this caller too.
        auto waiter = std::make_shared<ActivationWaiter>();
        m_activationWaiters.push_back(waiter);
        Q_EMIT activatingLocalAccountChanged();
        co_await WaitForActivation(waiter);
        co_return;
    }

    setActivatingLocalAccount(true);
    const std::optional<Uuid> startedFor = m_account->accountID();
    Q_EMIT signedInPassStep(QStringLiteral("activation"));

    co_await openLocalAccount(startedFor);
    finishActivation(startedFor);
}

// Opens the account's data (closing another account's first) and reloads what depends on it.
QCoro::Task<void> ApplicationModel::openLocalAccount(std::optional<Uuid> startedFor)
{
    if (!startedFor) {
        setErrorMessage(LocalPrivacyError{LocalPrivacyError::invalidContext}.description());
        co_return;
    }
    auto context = LocalAccountContext::make(m_client->configuration().baseURL(), *startedFor);
    if (!context) {
        setErrorMessage(context.error().description());
        co_return;
    }
    // Data that a running stop is closing is not kept: it would close under this account's work.
    if (!m_localData || !(m_localData->context() == *context) || isBeingStopped(*m_localData)) {
        const bool anotherAccountWasOpen = m_localData && !(m_localData->context() == *context);
        co_await stopLocalWork();
        if (!m_auth->isSignedIn() || m_auth->isSigningOut() || m_account->accountID() != startedFor)
            co_return;
        if (anotherAccountWasOpen) {
            // Nothing of the other account's chats stays on screen.
            replaceChat(makeSession());
            setDraft({});
            m_drafts.clear();
            setSavedChats({});
        }
        std::optional<std::filesystem::path> directory;
        if (m_dataDirectory)
            directory = *m_dataDirectory / "Local";
        setLocalData(LocalAccountData(directory, *context, m_localKeys));
        Q_EMIT signedInPassStep(QStringLiteral("localData"));
    }
    // The scheduler is told again even when this account's data was already open.
    Q_EMIT signedInPassStep(QStringLiteral("scheduling"));
    co_await m_scheduling->setAccount(m_localData);
    Q_EMIT signedInPassStep(QStringLiteral("agents"));
    co_await refreshAgents();
    Q_EMIT signedInPassStep(QStringLiteral("projects"));
    co_await refreshProjects();
}

void ApplicationModel::finishActivation(const std::optional<Uuid>& startedFor)
{
    setActivatingLocalAccount(false);
    // Resumed in their order of arrival, each from the event loop; through the application, so a
    // model destroyed before then still lets them end.
    auto waiters = std::exchange(m_activationWaiters, {});
    for (const auto& waiter : waiters)
        if (waiter->coroutine)
            resumeLater(QCoreApplication::instance(), waiter->coroutine);
    if (!waiters.empty())
        Q_EMIT activatingLocalAccountChanged();
    if (m_account->accountID() != startedFor && m_auth->isSignedIn() && !m_auth->isSigningOut()) {
        // The account changed under this activation: activate again, after the waiters.
        QMetaObject::invokeMethod(this, [this] { (void)activateLocalAccount(); }, Qt::QueuedConnection);
    }
}

void ApplicationModel::setActivatingLocalAccount(bool activating)
{
    if (m_activatingLocalAccount == activating)
        return;
    m_activatingLocalAccount = activating;
    Q_EMIT activatingLocalAccountChanged();
}

QCoro::Task<void> ApplicationModel::refreshAgents()
{
    if (!m_localData) {
        setAgentPresets({});
        co_return;
    }
    LocalAccountData data = *m_localData;
    auto loaded = co_await data.agents().load();
    const bool sameData = m_localData && m_localData->context() == data.context();
    if (loaded) {
        if (m_auth->isSignedIn() && sameData)
            setAgentPresets(std::move(*loaded));
    } else if (sameData) {
        setErrorMessage(std::string(agentsUnavailablePrefix) + loaded.error().description());
    }
}

// ---- Sign-in and sign-out

void ApplicationModel::signIn()
{
    setErrorMessage(std::nullopt);
    setSignInAddress({});
    auto opened = m_auth->signInWithBrowser();
    if (!opened) {
        setSignInError(opened.error().description());
    } else if (!*opened) {
        // No browser took the page (that attempt is cancelled): a new attempt waits instead, whose
        // page the person can open by hand; its callback completes the sign-in as a browser's would.
        auto page = m_auth->beginSignIn();
        if (page)
            setSignInAddress(page->toString(QUrl::FullyEncoded));
        setSignInError(std::string(signInPageUnavailable));
    }
}

void ApplicationModel::setSignInError(std::optional<std::string> message)
{
    m_signInError = message;
    setErrorMessage(std::move(message));
}

void ApplicationModel::setSignInAddress(const QString& address)
{
    if (m_signInAddress == address)
        return;
    m_signInAddress = address;
    Q_EMIT signInAddressChanged();
}

void ApplicationModel::signOut() { (void)signOutTask(); }

QCoro::Task<void> ApplicationModel::signOutTask()
{
    // An unsaved chat or draft is offered for saving first; "Cancel" leaves everything as it was.
    const bool allowed = co_await prepareToDiscard(true);
    if (!allowed)
        co_return;
    co_await stopLocalWork();
    // The observers do the rest: the signing-out pass stops local work again, and the signed-out
    // pass resets the chat and the lists.
    co_await m_auth->signOut();
}

// ---- Stopping local work

QCoro::Task<void> ApplicationModel::stopLocalWork()
{
    // The data this stop closes: an activation may open other data while it runs, which is that
    // activation's to keep.
    const std::optional<LocalAccountData> stopping = m_localData;
    if (stopping)
        m_dataBeingStopped.push_back(*stopping);
    const auto openedMeanwhile = [this, &stopping] {
        return m_localData && !(stopping && m_localData->sharesStoresWith(*stopping));
    };
    // 1. The editor pane and the selections.
    setCollectionEditor(std::nullopt);
    setSelectedAgentID(std::nullopt);
    setSelectedProjectID(std::nullopt);
    // 2. No chat is saved from here on.
    beginClosingLocalWork();
    // 3. The main chat's turn and tool work end.
    Q_EMIT signedInPassStep(QStringLiteral("stopChat"));
    {
        QPointer<ChatSession> chat(m_chat.get());
        co_await chat->stopAndWait();
    }
    // 4. A fresh context: the workspace closes and the pending files go; the stopped chat stays.
    m_context->close();
    replaceContext(std::make_unique<ChatContext>());
    // 5, 6, 7. The quick chat's session and context, when they still exist; then it starts over.
    co_await stopQuickChat();
    // 8. The scheduler shuts down before the stores it writes close.
    Q_EMIT signedInPassStep(QStringLiteral("detachScheduler"));
    if (!openedMeanwhile()) {
        co_await m_scheduling->setAccount(std::nullopt);
    }
    // 9. The stores close after their pending file work; the data stays assigned meanwhile.
    if (stopping) {
        Q_EMIT signedInPassStep(QStringLiteral("closeStores"));
        LocalAccountData data = *stopping;
        co_await data.close();
    }
    // 10. Nothing of the account stays.
    if (stopping) {
        const auto mark = std::find_if(m_dataBeingStopped.begin(), m_dataBeingStopped.end(),
                                       [&](const LocalAccountData& data) { return data.sharesStoresWith(*stopping); });
        if (mark != m_dataBeingStopped.end())
            m_dataBeingStopped.erase(mark);
    }
    if (!openedMeanwhile()) {
        if (m_localData)
            setLocalData(std::nullopt);
        setProjects({});
        setAgentPresets({});
    }
    endClosingLocalWork();
}

bool ApplicationModel::isBeingStopped(const LocalAccountData& data) const
{
    return std::any_of(m_dataBeingStopped.begin(), m_dataBeingStopped.end(),
                       [&](const LocalAccountData& stopping) { return stopping.sharesStoresWith(data); });
}

QCoro::Task<void> ApplicationModel::stopQuickChat()
{
    if (QPointer<ChatSession> other = m_otherSession) {
        co_await other->stopAndWait();
    }
    if (m_otherContext)
        m_otherContext->close();
    if (m_onClearLocalAccount)
        m_onClearLocalAccount();
}

// ---- Forgetting local data and legacy imports

QCoro::Task<void> ApplicationModel::forgetLocalData()
{
    if (!m_localData)
        co_return;
    LocalAccountData data = *m_localData;
    {
        QPointer<ChatSession> chat(m_chat.get());
        co_await chat->stopAndWait();
    }
    // The main context closes but stays; the quick chat's stops and starts over.
    m_context->close();
    co_await stopQuickChat();
    co_await m_scheduling->setAccount(std::nullopt);
    auto forgotten = co_await data.forgetLocalData();
    if (!forgotten) {
        setErrorMessage(forgotten.error().description());
        co_return;
    }
    setLocalData(std::nullopt);
    // The chat no longer carries the forgotten agent's instructions and temperature.
    m_chat->applyAgent(std::nullopt);
    co_await activateLocalAccount();
}

QCoro::Task<void> ApplicationModel::importLegacyAgents(QUrl url)
{
    if (!m_localData)
        co_return;
    LocalAccountData data = *m_localData;
    auto imported = co_await data.agents().importLegacy(url);
    if (!imported) {
        setErrorMessage(imported.error().description());
        co_return;
    }
    co_await refreshAgents();
    // The scheduling screens see the new agents.
    co_await m_scheduling->reload();
}

QCoro::Task<void> ApplicationModel::importLegacyTasks(QUrl url)
{
    if (!m_localData)
        co_return;
    LocalAccountData data = *m_localData;
    // The scheduler must not write the task store while it is filled.
    co_await m_scheduling->setAccount(std::nullopt);
    auto imported = co_await data.tasks().importLegacy(url);
    if (!imported)
        setErrorMessage(imported.error().description());
    // Whatever the outcome, the scheduler is rebuilt over the account's data and loads the tasks.
    co_await m_scheduling->setAccount(data);
    co_await refreshProjects();
}

} // namespace qm::ui
