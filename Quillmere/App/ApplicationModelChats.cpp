// The main chat's replacements (new chats, adopted quick chats, the discard prompt) and the saved chats
// of the account: listing, opening with the composer text kept per chat, renaming and deleting.

#include "ApplicationModel.h"

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace qm::ui {

namespace {

// Works on its own copy of the list, so m_savedChats changes only when deleteChat() or rename()
// hands the result to setSavedChats(). An id that is not in the list gives back the same entries.
std::vector<SavedChatSummary> without(std::vector<SavedChatSummary> chats, const Uuid& id)
{
    std::erase_if(chats, [&](const SavedChatSummary& entry) { return entry.id == id; });
    return chats;
}

} // namespace

// ---- The discard prompt

QCoro::Task<bool> ApplicationModel::prepareToDiscard(bool includingDraft)
{
    QPointer<ChatSession> chat(m_chat.get());
    // Composer text of nothing but blanks does not count as work, while attached files do. open()
    // and rename() pass false: the first keeps the text in m_drafts, the second leaves the
    // composer alone.
    const bool unsentWork = includingDraft && (!utf8::isBlank(m_draft) || !m_context->attachments().files().empty());
    if (!chat->needsDiscardConfirmation() && !chat->isStreaming() && !unsentWork)
        co_return true;

    DialogAlert alert;
    alert.message = QString::fromUtf8(keepChatMessage.data(), qsizetype(keepChatMessage.size()));
    const auto informative = chat->isStreaming() ? stopBeforeSavingText : saveBeforeLeavingText;
    alert.informativeText = QString::fromUtf8(informative.data(), qsizetype(informative.size()));
    // Worked out once, before the prompt. The answer comes back as a button index, which can only
    // be read against the set of buttons that was shown.
    const bool savingOffered = chat->hasContent() && !chat->isBusy() && m_account->canSaveChats();
    if (savingOffered)
        alert.answers = {{.title = QStringLiteral("Save chat"), .role = DialogRole::Accept},
                         {.title = QStringLiteral("Discard"), .role = DialogRole::Destructive},
                         {.title = QStringLiteral("Cancel"), .role = DialogRole::Reject}};
    else
        alert.answers = {{.title = QStringLiteral("Cancel"), .role = DialogRole::Reject},
                         {.title = QStringLiteral("Discard"), .role = DialogRole::Destructive}};

    const int chosen = co_await m_dialogs->ask(std::move(alert));
    // The prompt may outlive the chat it asked about; then nothing is decided.
    if (!chat)
        co_return false;
    // "Discard" is the second button of either prompt.
    if (chosen == 1)
        co_return true;
    // Index 0 is "Save chat" with three buttons but "Cancel" with two, so 0 counts as consent to
    // save only when saving was offered. With three buttons, "Cancel" is 2 and ends here as well.
    if (!savingOffered || chosen != 0)
        co_return false;
    auto saved = co_await chat->save();
    // A failed save stays visible as the chat's own save error.
    co_return saved.ok();
}

// ---- New chats

void ApplicationModel::newChat()
{
    if (m_chat->isSaving() || m_isOpeningChat)
        return;
    // A QCoro task starts at once and runs on after its handle is dropped, so the caller does not
    // wait for the prompt or the stop.
    startNewChat();
}

// Nothing is touched until the prompt allows it. The old turn then ends before its context closes,
// and the new session goes in after the new context.
QCoro::Task<void> ApplicationModel::startNewChat()
{
    // The draft and attachments are asked about too, because both are dropped below.
    const bool allowed = co_await prepareToDiscard(true);
    if (!allowed)
        co_return;
    co_await m_chat->stopAndWait();
    m_context->close();
    replaceContext(std::make_unique<ChatContext>());
    setDraft({});
    setErrorMessage(std::nullopt);
    setFailedChat(std::nullopt);
    replaceChat(makeSession());
    setDestination(Destination::Chat);
}

void ApplicationModel::newChat(const Agent& agent)
{
    startNewChat(agent);
}

// Text that is not a valid id, or an id no longer among the presets, does nothing.
void ApplicationModel::newChatWithAgent(const QString& agentID)
{
    const auto id = Uuid::parse(agentID.toStdString());
    if (!id)
        return;
    const auto found = std::find_if(m_agentPresets.begin(), m_agentPresets.end(),
                                    [&](const Agent& agent) { return agent.id == *id; });
    if (found != m_agentPresets.end())
        newChat(*found);
}

// The agent is taken by value: the coroutine outlives the call that started it, and the preset
// list can be replaced while it waits.
QCoro::Task<void> ApplicationModel::startNewChat(Agent agent)
{
    // Stricter than the plain new chat: a busy chat refuses at once instead of being stopped after
    // the prompt.
    if (!m_auth->isSignedIn() || !m_catalog->isAvailable(agent.model) || m_chat->isBusy() || m_isOpeningChat)
        co_return;
    const bool allowed = co_await prepareToDiscard(true);
    if (!allowed)
        co_return;
    co_await m_chat->stopAndWait();
    // Filled in before it is installed, so the new chat's context has the agent's project and id
    // from the start.
    auto context = std::make_unique<ChatContext>();
    context->setProjectID(agent.projectID);
    context->setAgentID(agent.id);
    m_context->close();
    replaceContext(std::move(context));
    replaceChat(std::make_unique<ChatSession>(*m_client, *m_catalog, agent, *m_standardDefaults, m_chatTimer));
    setDraft({});
    setDestination(Destination::Chat);
    AppNotifications::instance().showChat();
}

// Returns true only once the handed-over session has become the main chat. On false the main chat
// has not been replaced.
QCoro::Task<bool> ApplicationModel::adoptChat(ChatHandoff handoff)
{
    if (m_chat->isBusy() || m_isOpeningChat)
        co_return false;
    const bool allowed = co_await prepareToDiscard(true);
    if (!allowed)
        co_return false;
    // Taken now, so that a quick chat that went away meanwhile leaves the main chat as it was.
    auto [session, context] = handoff.release ? handoff.release() : ChatHandoff::Parts();
    // A handoff with no release function ends here too, before the main chat is stopped or its
    // context closed.
    if (!session)
        co_return false;
    co_await m_chat->stopAndWait();
    m_context->close();
    // A session handed over without a context gets an empty one, so the main chat is not left with
    // the closed context.
    replaceContext(context ? std::move(context) : std::make_unique<ChatContext>());
    replaceChat(std::move(session));
    setDraft(std::move(handoff.draft));
    setErrorMessage(std::nullopt);
    setDestination(Destination::Chat);
    co_return true;
}

// ---- Saved chats

Uuid ApplicationModel::draftKey(const ChatSession& session)
{
    // A saved chat is keyed by its saved id, the same id open() looks up from the list entry. A
    // chat not yet saved falls back to its session id.
    return session.savedID().value_or(session.id());
}

QCoro::Task<void> ApplicationModel::refreshHistory()
{
    const auto generation = m_signedInGeneration;
    auto chats = co_await m_client->chats();
    if (!chats.ok()) {
        if (m_auth->isSignedIn())
            setHistoryError(chats.error().description());
        co_return;
    }
    // The list belongs to the sign-in it was requested under. A request begun at generation 4 is
    // dropped if a sign-in pass has raised the counter to 5 meanwhile.
    if (!m_auth->isSignedIn() || m_signedInGeneration != generation)
        co_return;
    setSavedChats(std::move(*chats));
    setHistoryError(std::nullopt);
}

// The chat is loaded into a separate session, and the current one is replaced only after that
// succeeds. A failed load therefore leaves the current chat in place, though already stopped.
QCoro::Task<void> ApplicationModel::open(SavedChatSummary summary)
{
    if (m_chat->savedID() == summary.id) {
        setDestination(Destination::Chat);
        co_return;
    }
    if (m_chat->isSaving() || m_chat->isLoading() || m_isOpeningChat)
        co_return;
    const bool allowed = co_await prepareToDiscard(false);
    if (!allowed)
        co_return;
    // Checked again: another opening may have started while the prompt was up.
    if (m_isOpeningChat)
        co_return;
    m_chat->stop();
    // No wait lies between the check above and this line, so two openings cannot both get past it.
    // Each return from here on must clear the flag, or new chats and openings stay refused.
    setOpeningChat(true);
    auto session = makeSession();
    auto loaded = co_await session->load(summary.id);
    if (!loaded.ok()) {
        setErrorMessage(loaded.error().description());
        // Kept for retryFailedChat().
        setFailedChat(summary);
        setOpeningChat(false);
        co_return;
    }
    // A sign-out during the load has its own pass that clears the drafts and the chat. Going on
    // would put the account's chat back on screen.
    if (!m_auth->isSignedIn()) {
        setOpeningChat(false);
        co_return;
    }
    // Stored while m_chat is still the chat being left, since the key comes from it. The lookup
    // follows the insertion; a chat without kept text opens with an empty composer.
    m_drafts[draftKey(*m_chat)] = m_draft;
    const auto kept = m_drafts.find(summary.id);
    setDraft(kept != m_drafts.end() ? kept->second : std::string());
    auto context = std::make_unique<ChatContext>();
    // The first project that lists this chat gives the context its project; if none does, the
    // context has no project.
    const auto project = std::find_if(m_projects.begin(), m_projects.end(),
                                      [&](const Project& candidate) { return candidate.savedChatIDs.contains(summary.id); });
    if (project != m_projects.end())
        context->setProjectID(project->id);
    m_context->close();
    replaceContext(std::move(context));
    replaceChat(std::move(session));
    setErrorMessage(std::nullopt);
    setFailedChat(std::nullopt);
    setDestination(Destination::Chat);
    setOpeningChat(false);
}

// The service deletes first. If that fails, the list, the kept draft and the projects stay as they
// were.
QCoro::Task<void> ApplicationModel::deleteChat(SavedChatSummary summary)
{
    if (m_chat->isBusy())
        co_return;
    auto deleted = co_await m_client->deleteChat(summary.id);
    if (!deleted.ok()) {
        setErrorMessage(deleted.error().description());
        co_return;
    }
    setSavedChats(without(m_savedChats, summary.id));
    m_drafts.erase(summary.id);

    // The list as it is now; each removal waits on the store, which may close meanwhile.
    const auto projects = m_projects;
    for (const auto& project : projects) {
        // The account's data is tested in each round because a stop may clear it during the
        // previous round's wait.
        if (!project.savedChatIDs.contains(summary.id) || !m_localData)
            continue;
        // A copy shares the stores and keeps them alive across the wait.
        const LocalAccountData data = *m_localData;
        auto removed = co_await data.projects().removeSavedChat(project.id, summary.id);
        if (!removed.ok()) {
            setErrorMessage(removed.error().description());
            co_return;
        }
    }
    co_await refreshProjects();
    // Compared after the waits, so it concerns the chat on screen now. A deleted chat gives way to
    // an empty one, while the context stays and only loses its agent.
    if (m_chat->savedID() == summary.id) {
        replaceChat(makeSession());
        setDraft({});
        m_context->setAgentID(std::nullopt);
    }
}

// The title is changed by fetching the whole conversation, replacing its title and saving it back
// under the same id.
QCoro::Task<void> ApplicationModel::rename(SavedChatSummary summary, std::string title)
{
    // Invalid UTF-8 becomes an empty title, which the next check refuses along with blank and
    // overlong ones. "  Plan " is saved as "Plan".
    const std::string trimmed(utf8::isValid(title) ? utf8::trimmed(title) : std::string_view());
    if (trimmed.empty() || utf8::characterCount(trimmed) > ChatSession::maxTitleCharacters)
        co_return;
    if (m_chat->isBusy())
        co_return;
    // The open chat is loaded again at the end, which would overwrite unsaved turns, so the person
    // is asked first.
    if (m_chat->savedID() == summary.id) {
        const bool allowed = co_await prepareToDiscard(false);
        if (!allowed)
            co_return;
    }
    auto conversation = co_await m_client->chat(summary.id);
    if (!conversation.ok()) {
        setErrorMessage(conversation.error().description());
        co_return;
    }
    conversation->title = trimmed;
    auto saved = co_await m_client->saveChat(summary.id, std::move(*conversation));
    if (!saved.ok()) {
        setErrorMessage(saved.error().description());
        co_return;
    }
    // The renamed chat moves to the front: renaming C in A, B, C gives C, A, B.
    auto chats = without(m_savedChats, summary.id);
    chats.insert(chats.begin(), *saved);
    setSavedChats(std::move(chats));
    // Tested again, since another chat may have been opened during the requests.
    if (m_chat->savedID() == summary.id) {
        auto reloaded = co_await m_chat->load(summary.id);
        if (!reloaded.ok())
            setErrorMessage(reloaded.error().description());
    }
}

QCoro::Task<void> ApplicationModel::openScheduledChat(Uuid id)
{
    if (!m_auth->isSignedIn())
        co_return;
    AppNotifications::instance().showChat();
    // The list is fetched first because the result chat may be newer than the list held. If the
    // fetch fails, the search runs over the old entries.
    co_await refreshHistory();
    const auto found = std::find_if(m_savedChats.begin(), m_savedChats.end(),
                                    [&](const SavedChatSummary& entry) { return entry.id == id; });
    if (found == m_savedChats.end()) {
        setErrorMessage(std::string(resultChatMissing));
        co_return;
    }
    SavedChatSummary summary = *found;
    co_await open(std::move(summary));
}

// Returns a copy, so the callers' coroutines do not depend on the list staying unchanged. A
// malformed or unlisted id gives nullopt, and the callers then do nothing.
std::optional<SavedChatSummary> ApplicationModel::listedChat(const QString& id) const
{
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid)
        return std::nullopt;
    const auto found = std::find_if(m_savedChats.begin(), m_savedChats.end(),
                                    [&](const SavedChatSummary& entry) { return entry.id == *uuid; });
    if (found == m_savedChats.end())
        return std::nullopt;
    return *found;
}

void ApplicationModel::openChat(const QString& id)
{
    if (auto summary = listedChat(id))
        open(std::move(*summary));
}

void ApplicationModel::renameChat(const QString& id, const QString& title)
{
    if (auto summary = listedChat(id))
        rename(std::move(*summary), title.toStdString());
}

void ApplicationModel::removeChat(const QString& id)
{
    if (auto summary = listedChat(id))
        deleteChat(std::move(*summary));
}

void ApplicationModel::retryHistory()
{
    refreshHistory();
}

void ApplicationModel::retryFailedChat()
{
    // open() receives its own copy, so clearing m_failedChat on success does not affect the entry
    // in use.
    if (m_failedChat)
        open(*m_failedChat);
}

// Runs without waiting: the turn is told to stop, but its end is not awaited. A chat that still
// needs confirmation is replaced by an empty one; any other stays, with a fresh context and an
// empty composer.
void ApplicationModel::finishClosingChat()
{
    m_chat->stop();
    if (m_chat->needsDiscardConfirmation())
        replaceChat(makeSession());
    m_context->close();
    replaceContext(std::make_unique<ChatContext>());
    setDraft({});
}

} // namespace qm::ui
