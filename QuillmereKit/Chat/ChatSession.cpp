/*
 * Keeps one chat's data in a shared State and runs the work on it (loading, saving, regenerating,
 * editing) as free coroutines that hold the State by shared pointer, so they can finish after the
 * ChatSession object is gone. State's setters compare, store, notify and, where it matters,
 * recompute the derived values. Regenerating and editing take back a turn's context, cut the
 * record and hand over to sendTurn(). Guards test the busy flags before the first suspension,
 * which is enough because everything runs on one thread. The destructor clears the owner before it
 * cancels, and from then on notify() is silent.
 */
#include "QuillmereKit/Chat/ChatSessionState.h"

#include "QuillmereKit/Async/Resume.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>

namespace qm {

namespace {

using StateRef = std::shared_ptr<ChatSession::State>;

// Stores `value` and tells whether that changed anything; the setters notify on true, so setting
// an equal value emits no signal.
template <class T>
bool assign(T& field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

// A missing text becomes a null QString, which compares equal to an empty one, so readers of the
// property see no difference between the two.
QString optionalText(const std::optional<std::string>& text)
{
    return text ? utf8::toQString(*text) : QString();
}

// The text up to the first line break of any kind (LF, VT, FF, CR, NEL, LS, PS).
std::string_view firstLine(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // This range is LF, VT, FF and CR, so a CRLF is cut at its CR and no stray CR stays in the
        // title.
        if (byte >= 0x0A && byte <= 0x0D)
            return text.substr(0, i);
        // Beyond ASCII the breaks are matched as UTF-8 sequences: C2 85 is NEL, E2 80 A8 is LS, E2
        // 80 A9 is PS. The index checks come first, so a sequence cut short at the end of the text
        // is not read past. Lead bytes cannot occur inside another character of valid UTF-8, so
        // scanning byte by byte gives no false match.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            return text.substr(0, i);
        if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return text.substr(0, i);
    }
    return text;
}

// The title a chat gets at its first save: the first line of its first message, else the name of
// its first attached file, else "Chat"; at most 200 characters.
std::string titleFor(const SavedConversation::Turn& first)
{
    // `base` is only a view into the turn or the constant; the copy is made at the return, while
    // `first` is still alive. A first message "Plan\nDetails" gives the title "Plan".
    std::string_view base = ChatSession::defaultTitle;
    if (!utf8::isBlank(first.user))
        base = first.user;
    else if (first.attachments && !first.attachments->empty())
        base = first.attachments->front().relativeName;
    // The cut counts user-perceived characters, not bytes, so a multi-byte character is not split.
    return std::string(utf8::characterPrefix(firstLine(base), ChatSession::maxTitleCharacters));
}

// A turn recorded without a context (every turn of a loaded chat) is sent again with its own files only.
TurnContext fallbackContext(const SavedConversation::Turn& turn)
{
    return TurnContext{{}, {}, turn.attachments.value_or(std::vector<AttachmentSnapshot>{}), std::nullopt};
}

// Moves the stored context out and erases its entry, so a context is handed out once; the caller
// must pass it on or it is lost. A turn without an entry gets the fallback built from its recorded
// attachments.
TurnContext takeContext(ChatSession::State& state, const SavedConversation::Turn& turn)
{
    auto found = state.turnContexts.find(turn.id);
    if (found == state.turnContexts.end())
        return fallbackContext(turn);
    TurnContext context = std::move(found->second);
    state.turnContexts.erase(found);
    return context;
}

// Approvals expire on the session's own clock, so one clock times the whole chat.
ToolExecutor::Options executorOptions(const std::shared_ptr<ContinuousTimer>& timer)
{
    ToolExecutor::Options options;
    options.timer = timer;
    return options;
}

// Suspends a stopAndWait() caller until send() has ended.
struct CompletionWait {
    // A raw pointer is enough here: the coroutine that waits holds a StateRef in its own frame,
    // which outlives this object.
    ChatSession::State* state;
    bool await_ready() const noexcept { return false; }
    // Nothing but resumeCompletionWaiters() takes the handle out again, so the caller must check
    // isCompleting first and not wait when no turn is completing.
    void await_suspend(std::coroutine_handle<> coroutine) const { state->completionWaiters.push_back(coroutine); }
    void await_resume() const noexcept {}
};

// Works in two steps: cancel everything, then wait for the turn and after it for the tool calls.
// The state is taken by value, so it lives through both waits even if the session is destroyed
// meanwhile.
QCoro::Task<void> stopAndWaitFor(StateRef state)
{
    if (state->streamTask)
        state->streamTask->cancel();
    state->tools->cancel();
    state->tools->revoke();
    // There is no suspension between this test and the registration as a waiter, so the end of the
    // turn cannot slip in between and leave the caller asleep.
    if (state->isCompleting)
        co_await CompletionWait{state.get()};
    // Waited for even when no turn was completing, since tool calls have their own end.
    co_await state->tools->waitUntilIdle();
}

// Fetches and checks the record first and replaces the session's contents afterwards, without
// suspending in between; a failure therefore leaves the old conversation as it was.
QCoro::Task<Result<void>> loadConversation(StateRef state, Uuid id)
{
    // A busy session returns a plain success although nothing was loaded, so success alone does
    // not prove that the conversation was replaced.
    if (state->isStreaming || state->isSaving || state->isLoading || state->isCompleting)
        co_return Result<void>{};
    // Set before the request suspends, so a second load or a save started meanwhile is turned
    // away. Each return below must clear it again, or the session stays busy.
    state->setLoading(true);
    if (!state->client) {
        state->setLoading(false);
        co_return CancellationError{};
    }
    // The request listens to the closing token, which the destructor cancels; stop() does not
    // reach it.
    auto record = co_await state->client->chat(id, state->closing.token());
    if (!record) {
        state->setLoading(false);
        co_return record.error();
    }
    // Other code calls modelSlots.front() without a check, so a record without a model must not
    // get into the session.
    if (record->modelSlots.empty() || record->turns.empty()) {
        state->setLoading(false);
        co_return ClientError(ClientError::Code::invalidResponse);
    }
    state->tools->clear();
    // Must come after clear(), which would otherwise act on the restored history, and before the
    // record is moved away below.
    state->tools->restoreLocalReadHistory(*record);
    // The contexts belong to turns of the replaced conversation; loaded turns use
    // fallbackContext() instead.
    state->turnContexts.clear();
    state->setConversation(std::move(*record));
    // From now on save() writes under this id instead of the session's own.
    state->setSavedID(id);
    state->setDirty(false);
    state->setErrorMessage(std::nullopt);
    state->setSaveError(std::nullopt);
    state->setBilling(std::nullopt);
    state->setUsage(std::nullopt);
    // Cleared last, so the session counts as loading until all fields describe the new chat.
    state->setLoading(false);
    co_return Result<void>{};
}

// Removes the last turn and sends its message again as a new one. The checks match those of
// canSend() and come before the removal, because a message refused after it would be gone from the
// record.
QCoro::Task<void> regenerateLast(StateRef state)
{
    if (state->isBusy() || !state->catalog || !state->catalog->isAvailable(state->modelID()))
        co_return;
    if (state->conversation.turns.empty())
        co_return;
    // A copy, not a reference: pop_back() below destroys the original, while its text is still
    // needed for sending.
    SavedConversation::Turn last = state->conversation.turns.back();
    TurnContext context = takeContext(*state, last);
    state->changeConversation([](SavedConversation& conversation) { conversation.turns.pop_back(); });
    // send() marks the session busy before it first suspends, so nothing can come in between.
    co_await sendTurn(state, std::move(last.user), std::move(context), {});
}

// Cuts the conversation at the edited turn and sends the new text with that turn's context. All
// reasons to refuse are tested before anything is removed; an unknown turn id or a blank text
// leaves the chat untouched.
QCoro::Task<void> resendEdited(StateRef state, Uuid turnID, std::string text)
{
    if (state->isBusy() || !state->catalog || !state->catalog->isAvailable(state->modelID()))
        co_return;
    if (utf8::isBlank(text))
        co_return;
    auto& turns = state->conversation.turns;
    const auto found = std::find_if(turns.begin(), turns.end(),
                                    [&](const SavedConversation::Turn& turn) { return turn.id == turnID; });
    if (found == turns.end())
        co_return;
    // The position is kept as an index because it is used again inside the change below. With five
    // turns and an edit of the third, index is 2: turns 0 and 1 stay, and turns 2 to 4 go.
    const auto index = static_cast<std::size_t>(found - turns.begin());
    // Taken before the loop below, which erases the contexts of this turn and all later ones.
    TurnContext context = takeContext(*state, *found);
    for (std::size_t i = index; i < turns.size(); ++i)
        state->turnContexts.erase(turns[i].id);
    // `found` and any reference to a removed turn are invalid after this call.
    state->changeConversation([index](SavedConversation& conversation) {
        conversation.turns.erase(conversation.turns.begin() + static_cast<std::ptrdiff_t>(index),
                                 conversation.turns.end());
    });
    co_await sendTurn(state, std::move(text), std::move(context), {});
}

} // namespace

// State

ChatSession::State::State(APIClient& apiClient, CatalogStore& catalogStore, UserDefaults& userDefaults,
                          std::shared_ptr<ContinuousTimer> continuousTimer)
    : client(&apiClient), catalog(&catalogStore), defaults(&userDefaults), timer(std::move(continuousTimer)),
      tools(std::make_unique<ToolExecutor>(executorOptions(timer)))
{
}

// The first slot is the chat's model; with no slots the answer is an empty string instead of an
// invalid access.
std::string ChatSession::State::modelID() const
{
    return conversation.modelSlots.empty() ? std::string() : conversation.modelSlots.front();
}

bool ChatSession::State::canSend() const
{
    return !isBusy() && catalog && catalog->isAvailable(modelID());
}

// Losing the chat matters once it has turns and these are not stored: a never saved chat with one
// turn gives true, a saved and unchanged one false, and an empty chat false even if marked dirty.
bool ChatSession::State::needsDiscardConfirmation() const
{
    if (conversation.turns.empty())
        return false;
    return !savedID || isDirty;
}

// Takes one snapshot of the computed properties, so refreshDerived() can compare all of them with
// the values last announced.
ChatSession::State::Derived ChatSession::State::derived() const
{
    return Derived{isBusy(), canSend(), hasContent(), needsDiscardConfirmation(), modelID()};
}

// The owner is looked up on each call, because a coroutine may still change the state after the
// session's destructor has cleared it; such changes are stored and not signalled.
void ChatSession::State::notify(Signal signal) const
{
    if (owner)
        Q_EMIT(owner->*signal)();
}

// Emits a signal for each computed property that differs from the last announced snapshot.
// Anything that changes an input of derived() must call this, or the bound properties go stale.
// For example, when isBusy turns true while the model is available, canSend turns false and both
// signals go out.
void ChatSession::State::refreshDerived()
{
    const Derived now = derived();
    // Stored first: an observer that changes the session again compares with what it was told.
    const Derived before = std::exchange(announced, now);
    if (now.isBusy != before.isBusy)
        notify(&ChatSession::isBusyChanged);
    if (now.canSend != before.canSend)
        notify(&ChatSession::canSendChanged);
    if (now.hasContent != before.hasContent)
        notify(&ChatSession::hasContentChanged);
    if (now.needsDiscardConfirmation != before.needsDiscardConfirmation)
        notify(&ChatSession::needsDiscardConfirmationChanged);
    if (now.modelID != before.modelID)
        notify(&ChatSession::modelIDChanged);
}

void ChatSession::State::setCharges(RoundCharges value)
{
    if (assign(charges, value))
        notify(&ChatSession::chargesChanged);
}

// The saved id feeds needsDiscardConfirmation, hence the refresh: a chat with turns and no unsaved
// changes stops asking once it has an id.
void ChatSession::State::setSavedID(std::optional<Uuid> value)
{
    if (assign(savedID, value)) {
        notify(&ChatSession::savedIDChanged);
        refreshDerived();
    }
}

void ChatSession::State::setStreaming(bool value)
{
    if (assign(isStreaming, value)) {
        notify(&ChatSession::isStreamingChanged);
        refreshDerived();
    }
}

void ChatSession::State::setSaving(bool value)
{
    if (assign(isSaving, value)) {
        notify(&ChatSession::isSavingChanged);
        refreshDerived();
    }
}

void ChatSession::State::setLoading(bool value)
{
    if (assign(isLoading, value)) {
        notify(&ChatSession::isLoadingChanged);
        refreshDerived();
    }
}

void ChatSession::State::setCompleting(bool value)
{
    if (assign(isCompleting, value)) {
        notify(&ChatSession::isCompletingChanged);
        refreshDerived();
    }
}

// Also an input of needsDiscardConfirmation. Observers hear of the flag itself first and of the
// derived value after it.
void ChatSession::State::setDirty(bool value)
{
    if (assign(isDirty, value)) {
        notify(&ChatSession::isDirtyChanged);
        refreshDerived();
    }
}

void ChatSession::State::setSaveError(std::optional<std::string> value)
{
    if (assign(saveError, std::move(value)))
        notify(&ChatSession::saveErrorChanged);
}

void ChatSession::State::setErrorMessage(std::optional<std::string> value)
{
    if (assign(errorMessage, std::move(value)))
        notify(&ChatSession::errorMessageChanged);
}

void ChatSession::State::setBilling(std::optional<BillingUsage> value)
{
    if (assign(billing, std::move(value)))
        notify(&ChatSession::billingChanged);
}

void ChatSession::State::setUsage(std::optional<TokenUsage> value)
{
    if (assign(usage, value))
        notify(&ChatSession::usageChanged);
}

// Replaces the whole record and compares it with the old one to do so; for edits in place use
// changeConversation().
void ChatSession::State::setConversation(SavedConversation value)
{
    if (assign(conversation, std::move(value))) {
        notify(&ChatSession::conversationChanged);
        refreshDerived();
    }
}

// Lets `change` edit the record in place and always notifies, without checking for a difference,
// so callers test beforehand whether there is anything to change.
void ChatSession::State::changeConversation(const std::function<void(SavedConversation&)>& change)
{
    change(conversation);
    notify(&ChatSession::conversationChanged);
    refreshDerived();
}

// The path for streamed text: it appends and notifies but does not refresh the derived values,
// which keeps the work per piece small. `turnIndex` must name an existing turn.
void ChatSession::State::appendReplyText(std::size_t turnIndex, std::string_view delta)
{
    reply(turnIndex).text += delta;
    notify(&ChatSession::conversationChanged);
}

void ChatSession::State::resumeCompletionWaiters()
{
    // The list is emptied before the handles are passed on, so no waiter is resumed twice, and one
    // that registers later waits for the next call.
    for (auto waiter : std::exchange(completionWaiters, {}))
        resumeLater(QCoreApplication::instance(), waiter);
}

// ChatSession

ChatSession::ChatSession(APIClient& client, CatalogStore& catalog, const std::optional<Agent>& agent,
                         UserDefaults& defaults, std::shared_ptr<ContinuousTimer> timer, QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>(client, catalog, defaults, std::move(timer)))
{
    // The state can notify from here on, but the record below is filled in directly, without
    // signals.
    m_state->owner = this;
    SavedConversation::Settings settings;
    // Without a selection the model is an empty string, yet the slot itself exists, so
    // modelSlots.front() is valid from the start.
    std::string model = catalog.selectedModelID().value_or(std::string());
    if (agent) {
        model = agent->model;
        settings.system = agent->instructions;
        if (agent->temperature)
            settings.temperature = temperatureText(*agent->temperature);
    }
    m_state->conversation = SavedConversation(std::nullopt, {std::move(model)}, std::move(settings), {});
    // The starting point for refreshDerived(), taken after the record is complete; otherwise the
    // first refresh would announce differences that were there from creation.
    m_state->announced = m_state->derived();
    // Whether the chat's model can be used is the catalog's to say.
    connect(&catalog, &CatalogStore::modelsChanged, this, [this] { m_state->refreshDerived(); });
    // Called only while this session exists; a sign-out or a new sign-in ends the turn.
    client.onAuthorizationInvalidated(this, [this] {
        // Access is revoked even when no turn is running, because it was granted under the
        // authorization that has just ended.
        m_state->tools->revoke();
        if (m_state->streamTask)
            m_state->streamTask->cancel();
        m_state->tools->cancel();
    });
}

ChatSession::~ChatSession()
{
    // Must come first: the cancellations below may change the state, and no signal may be sent
    // from an object being destroyed.
    m_state->owner = nullptr;
    if (m_state->streamTask)
        m_state->streamTask->cancel();
    m_state->tools->cancel();
    // Ends a load or save in flight, which stream and tool cancellation do not reach. The
    // coroutine still holds the state and finishes on its own.
    m_state->closing.cancel();
}

const Uuid& ChatSession::id() const { return m_state->id; }
ToolExecutor& ChatSession::tools() const { return *m_state->tools; }
const RoundCharges& ChatSession::charges() const { return m_state->charges; }
const std::optional<Uuid>& ChatSession::savedID() const { return m_state->savedID; }
const SavedConversation& ChatSession::conversation() const { return m_state->conversation; }
bool ChatSession::isStreaming() const { return m_state->isStreaming; }
bool ChatSession::isSaving() const { return m_state->isSaving; }
bool ChatSession::isLoading() const { return m_state->isLoading; }
bool ChatSession::isCompleting() const { return m_state->isCompleting; }
bool ChatSession::isDirty() const { return m_state->isDirty; }
const std::optional<std::string>& ChatSession::saveError() const { return m_state->saveError; }
const std::optional<std::string>& ChatSession::errorMessage() const { return m_state->errorMessage; }
const std::optional<BillingUsage>& ChatSession::billing() const { return m_state->billing; }
const std::optional<TokenUsage>& ChatSession::usage() const { return m_state->usage; }

void ChatSession::setSavingAllowed(SavingAllowed allowed)
{
    // Functions cannot be compared, so the three callback setters signal on each call, even when
    // the same callback is set again.
    m_state->savingAllowed = std::move(allowed);
    Q_EMIT callbacksChanged();
}

void ChatSession::setOnSaved(OnSaved onSaved)
{
    m_state->onSaved = std::move(onSaved);
    Q_EMIT callbacksChanged();
}

void ChatSession::setOnCompleted(OnCompleted onCompleted)
{
    m_state->onCompleted = std::move(onCompleted);
    Q_EMIT callbacksChanged();
}

std::string ChatSession::modelID() const { return m_state->modelID(); }
bool ChatSession::hasContent() const { return m_state->hasContent(); }
bool ChatSession::needsDiscardConfirmation() const { return m_state->needsDiscardConfirmation(); }
bool ChatSession::isBusy() const { return m_state->isBusy(); }
bool ChatSession::canSend() const { return m_state->canSend(); }

// Builds a new list on each call, so the cost grows with the conversation. A turn with two replies
// gives three messages: the user's, then both replies in order.
std::vector<ChatMessage> ChatSession::messages() const
{
    std::vector<ChatMessage> messages;
    for (const auto& turn : m_state->conversation.turns) {
        ChatMessage user(ChatMessage::Role::user, turn.user);
        // Ids come from the record rather than from the new message objects, so the same turn
        // keeps its id from one call to the next.
        user.id = turn.id;
        messages.push_back(std::move(user));
        for (const auto& reply : turn.replies) {
            ChatMessage assistant(ChatMessage::Role::assistant, reply.text);
            assistant.id = reply.id;
            messages.push_back(std::move(assistant));
        }
    }
    return messages;
}

QString ChatSession::idText() const { return utf8::toQString(m_state->id.toString()); }
QString ChatSession::savedIDText() const
{
    return m_state->savedID ? utf8::toQString(m_state->savedID->toString()) : QString();
}
QString ChatSession::saveErrorText() const { return optionalText(m_state->saveError); }
QString ChatSession::errorMessageText() const { return optionalText(m_state->errorMessage); }
QString ChatSession::modelIDText() const { return utf8::toQString(m_state->modelID()); }

QCoro::Task<void> ChatSession::send(std::string text, TurnContext context, CancellationToken cancellation)
{
    // Not a coroutine itself: it passes the shared state on by value, so the running turn never
    // needs `this`. The same holds for stopAndWait(), save(), load(), regenerate() and
    // editAndResend().
    return sendTurn(m_state, std::move(text), std::move(context), std::move(cancellation));
}

// Only requests the stop and leaves local access in place; stopAndWait() also revokes it and waits
// for the end.
void ChatSession::stop()
{
    if (m_state->streamTask)
        m_state->streamTask->cancel();
    m_state->tools->cancel();
}

QCoro::Task<void> ChatSession::stopAndWait()
{
    return stopAndWaitFor(m_state);
}

// Refusals come first, then the catalog's selection, then the chat's own record, so a model the
// catalog turns down changes nothing here.
void ChatSession::selectModel(const std::string& modelID)
{
    State& state = *m_state;
    if (state.isBusy() || !state.catalog)
        return;
    // A chat that already contains tool calls cannot continue on a model without tool calling, so
    // the choice is refused with a message and the old model stays.
    if (state.conversation.hasToolHistory() && !state.catalog->supportsToolCalling(modelID)) {
        state.setErrorMessage(HarnessError(HarnessError::Code::unsupportedModel).description());
        return;
    }
    if (!state.catalog->select(modelID))
        return;
    // Local access is dropped on each accepted choice, even of the model already in use; it has to
    // be selected again afterwards.
    state.tools->revoke();
    if (state.conversation.modelSlots.front() != modelID)
        state.changeConversation([&](SavedConversation& conversation) { conversation.modelSlots.front() = modelID; });
    // A chat without turns has nothing to store and stays clean.
    state.setDirty(!state.conversation.turns.empty());
}

// Checks the agent's model like selectModel(), then applies model and settings as one change, so
// observers do not see the new model with the old instructions.
void ChatSession::applyAgent(const std::optional<Agent>& agent)
{
    State& state = *m_state;
    if (state.isBusy() || !state.catalog)
        return;
    if (agent) {
        if (state.conversation.hasToolHistory() && !state.catalog->supportsToolCalling(agent->model)) {
            state.setErrorMessage(HarnessError(HarnessError::Code::unsupportedModel).description());
            return;
        }
        if (!state.catalog->select(agent->model))
            return;
    }
    state.tools->revoke();
    // Starts from a copy, so settings other than instructions and temperature are carried over,
    // and the result can be compared with the current ones before anything is announced.
    SavedConversation::Settings settings = state.conversation.settings;
    settings.system = agent ? agent->instructions : std::string();
    // An agent without a temperature clears the previous one instead of keeping it; the empty
    // string stands for no temperature.
    settings.temperature = agent && agent->temperature ? temperatureText(*agent->temperature) : std::string();
    const bool modelChanges = agent && state.conversation.modelSlots.front() != agent->model;
    if (modelChanges || settings != state.conversation.settings)
        state.changeConversation([&](SavedConversation& conversation) {
            if (agent)
                conversation.modelSlots.front() = agent->model;
            conversation.settings = std::move(settings);
        });
    state.setDirty(!state.conversation.turns.empty());
}

// Stops running work first and then tests in order: busy, model, client. The executor makes the
// final decision and receives the service origin, the account and this chat's id along with the
// mode.
Result<void> ChatSession::selectAccess(LocalAccessMode mode, std::shared_ptr<const Workspace> workspace,
                                       const Uuid& accountID, bool billingDisclosureAccepted, bool fullAccessConfirmed)
{
    State& state = *m_state;
    if (state.streamTask)
        state.streamTask->cancel();
    state.tools->cancel();
    // A turn just stopped still counts until it has ended.
    if (state.isBusy()) {
        state.tools->revoke();
        return HarnessError(HarnessError::Code::accessDenied);
    }
    // Switching access off skips this test, so it works for any model and without a catalog.
    if (mode != LocalAccessMode::off && (!state.catalog || !state.catalog->supportsToolCalling(state.modelID())))
        return HarnessError(HarnessError::Code::unsupportedModel);
    if (!state.client) {
        state.tools->revoke();
        return HarnessError(HarnessError::Code::accessDenied);
    }
    return state.tools->selectAccess(mode, std::move(workspace), state.client->configuration().origin(), accountID,
                                     state.id, billingDisclosureAccepted, fullAccessConfirmed);
}

std::string ChatSession::temperatureText(double temperature)
{
    char buffer[64];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // double, independent of the locale, and 64 bytes are ample for it. It adds no terminating
    // zero, so the string is built from the end pointer. 0.7 gives "0.7", 1 gives "1" and then
    // "1.0", and 1e30 stays "1e+30" because of its "e" and "+".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, temperature);
    std::string text(buffer, written.ptr);
    // A whole number is written with ".0"; an exponent, "inf" and "nan" stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return text;
}

QCoro::Task<Result<std::optional<SavedChatSummary>>> ChatSession::save()
{
    return saveConversation(m_state);
}

QCoro::Task<Result<void>> ChatSession::load(Uuid id)
{
    return loadConversation(m_state, id);
}

QCoro::Task<void> ChatSession::regenerate()
{
    return regenerateLast(m_state);
}

QCoro::Task<void> ChatSession::editAndResend(Uuid turnID, std::string text)
{
    return resendEdited(m_state, turnID, std::move(text));
}

// Saving

QCoro::Task<Result<std::optional<SavedChatSummary>>> saveConversation(std::shared_ptr<ChatSession::State> state)
{
    // Tested before anything else, so a forbidden save is reported as such even when there is
    // nothing to store.
    if (!state->savingAllowed())
        co_return ClientError(ClientError::Code::zeroRetention);
    // isCompleting is not tested, unlike in loadConversation(): a save is let through while a turn
    // is completing, provided it no longer streams.
    if (state->conversation.turns.empty() || state->isStreaming || state->isSaving || state->isLoading)
        co_return std::optional<SavedChatSummary>();
    state->setSaving(true);
    state->setSaveError(std::nullopt);
    // The title is given once. It stays in the record if the request below fails, so a second
    // attempt uses the same one.
    if (!state->conversation.title) {
        std::string title = titleFor(state->conversation.turns.front());
        state->changeConversation([&](SavedConversation& conversation) { conversation.title = std::move(title); });
    }
    // A chat that was loaded or saved before keeps its id; otherwise the session's own id is used,
    // so a repeated first save names the same chat.
    const Uuid identifier = state->savedID.value_or(state->id);
    if (!state->client) {
        state->setSaving(false);
        co_return CancellationError{};
    }
    auto saved = co_await state->client->saveChat(identifier, state->conversation, state->closing.token());
    if (!saved) {
        // The error is set before the saving flag is cleared, so an observer of isSaving already
        // finds the reason.
        state->setSaveError(saved.error().description());
        state->setSaving(false);
        co_return saved.error();
    }
    state->setSavedID(saved->id);
    state->setDirty(false);
    state->setSaveError(std::nullopt);
    // The session may have been destroyed during the request; its callback is then not called.
    if (state->owner && state->onSaved) {
        // Called through a copy, because the callback may itself replace onSaved, which would
        // destroy the function while it runs.
        const auto onSaved = state->onSaved;
        onSaved(*saved);
    }
    // Cleared after the callback, so a save() started from within it finds isSaving set and
    // returns without a summary.
    state->setSaving(false);
    co_return std::optional<SavedChatSummary>(*saved);
}

} // namespace qm
