// The turn of a ChatSession: one user message, answered over streamed inference rounds with tool
// calls between them, ended by its notices or its error.

#include "QuillmereKit/Chat/ChatSessionState.h"

#include "QuillmereKit/Chat/BoundedToolMessage.h"
#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Chat/TurnRequest.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/ToolDefinition.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <unordered_set>

namespace qm {

namespace {

using StateRef = std::shared_ptr<ChatSession::State>;

// Lets a return statement name just the code; the HarnessError then converts to whichever Result
// type the function returns.
HarnessError harness(HarnessError::Code code) { return HarnessError(code); }

// The values of one turn, kept in the turn's coroutine.
struct TurnRun {
    // Taken from the number of turns before this one is added, so it points at this turn only once
    // appended is true.
    std::size_t turnIndex = 0;
    // Appended once the tools are decided, or by the failure path when a check failed before that.
    SavedConversation::Turn turn;
    // Tells failTurn() whether it must add the turn itself, so the record gets the turn exactly
    // once.
    bool appended = false;
    bool hasAttachments = false;
    CatalogModel model;
    bool toolCalling = false;
    // What the model is sent: history, system text and user message, then each round's assistant
    // message and tool results. It grows apart from the saved conversation.
    std::vector<ChatMessage> messages;
    std::vector<ToolDefinition> offeredTools;
    // Set only when tools are offered. runCalls() dereferences it untested, relying on
    // checkToolRound() having refused a round without it.
    std::optional<Uuid> accountID;
    // True when tools are offered or the history already holds tool calls. Such a turn adds up its
    // charges per round and records its exchanges in the reply.
    bool usesTools = false;
    // Tool-round counters; never reset within a turn.
    std::unordered_set<std::string> seenCallIDs;
    // Rounds whose calls all ran to the end; a round cut short is not counted, but it also ends
    // the turn.
    int toolRounds = 0;
    std::size_t callsInTurn = 0;
    std::size_t resultBytes = 0;
};

// The values of one inference round.
struct Round {
    // This round's text alone, while the reply in the conversation collects the text of all
    // rounds.
    std::string text;
    std::vector<ToolCall> calls;
    std::optional<std::string> finishReason;
    std::optional<BillingUsage> billing;
};

// "+123", "-5", "42": an optional sign and digits within 64 bits; anything else gives none.
std::optional<std::int64_t> decimalInteger(std::string_view text)
{
    // from_chars takes a minus but no plus, so the plus is removed here. The second test keeps
    // "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12a" stops before the "a" and a number beyond 64 bits sets the error; both give none. So
    // does empty text, which has no digits.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A floating-point number as the user may type it ("0.7", "1e-1", "inf", "nan", hexadecimal), read
// the same in every locale; white space, empty text or anything left over gives none. An overflow
// reads as infinity, which the request then refuses to encode.
std::optional<double> decimalNumber(const std::string& text)
{
    // Made once, on the first call, and kept for the life of the process. If creation fails it is
    // null, and the next test makes every text read as none.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // strtod_l skips leading white space by itself, so it has to be refused beforehand; trailing
    // white space is caught by the end check.
    if (text.empty() || utf8::isWhiteSpaceOrNewline(static_cast<unsigned char>(text.front())) || !cLocale)
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The end must match the string's full size: "0.7x" stops at the "x", and an embedded null
    // character also stops the reading early.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// The system message's parts: the context's instructions (the safety sentence when it has none), the
// web paragraph and the chat's own instructions.
std::string systemText(const TurnContext& context, const WebToolSettings& web, bool toolCalling,
                       const std::string& chatInstructions)
{
    std::vector<std::string> parts = context.systemInstructions;
    if (parts.empty())
        parts.emplace_back(ChatSession::appSafetyInstruction);
    parts.push_back(web.systemPrompt(toolCalling));
    parts.push_back(chatInstructions);
    return TurnRequest::systemText(parts);
}

// Works on a copy and stores it back even when append() reports an error, so what append()
// recorded still reaches the session and its observers.
Result<void> addCharges(ChatSession::State& state, const std::optional<BillingUsage>& billing)
{
    RoundCharges charges = state.charges;
    auto added = charges.append(billing);
    state.setCharges(charges);
    return added;
}

std::string chargeSummary(const ChatSession::State& state)
{
    const RoundCharges& charges = state.charges;
    // A turn without tools never goes through addCharges(), so its only source is the last billing
    // event, or the sentence that none was received.
    if (charges.microUSD == 0 && !charges.pending)
        return state.billing ? state.billing->summary() : std::string(ChatSession::billingNotReceived);
    std::string text(ChatSession::totalChargedPrefix);
    text += charges.chargedUSD();
    text += charges.pending ? ". Billing confirmation pending; see Activity." : ".";
    return text;
}

// Builds the closing notes of a turn that ended well. The flag is true in the two cases where
// billing is missing or still pending.
std::vector<SavedConversation::Meta> notices(const ChatSession::State& state, const SavedConversation::Reply& reply)
{
    // A turn that used tools has exchanges by the time it completes, so this branch serves the
    // plain turn with its single billing record.
    if (!reply.exchanges && !state.charges.pending) {
        if (state.billing)
            return {{state.billing->summary(), false}};
        return {{std::string(ChatSession::billingNotReceived), true}};
    }
    std::vector<SavedConversation::Meta> meta;
    meta.push_back({std::string(ChatSession::totalChargedPrefix) + state.charges.chargedUSD(), false});
    if (state.charges.pending)
        meta.push_back({std::string(ChatSession::billingPendingNotice), true});
    else
        meta.push_back({std::string(ChatSession::billedSeparatelyNotice), false});
    return meta;
}

// Called anew for every round, because run.messages has grown by the previous round's assistant
// message and tool results.
Result<ChatRequest> roundRequest(const ChatSession::State& state, const TurnRun& run)
{
    const auto& settings = state.conversation.settings;
    // The setting is free text: "4096" gives 4096, while "4k" or an empty field falls back to the
    // model's default. An unreadable temperature is passed on as none.
    const std::int64_t maxTokens = decimalInteger(settings.maxTokens).value_or(run.model.defaultOutputTokens);
    return TurnRequest::round(run.model, run.messages, maxTokens, decimalNumber(settings.temperature),
                              run.offeredTools);
}

// The checks of a round that asks for tool calls, before any of them runs.
Result<void> checkToolRound(const TurnRun& run, const Round& round)
{
    // A missing finish reason also differs from "tool_calls" and is refused. Calls are counted
    // before they run: with 5 already made and 3 asked for, 8 is compared with the turn's limit.
    // Equality is enough for the rounds, since the counter rises by one at a time.
    if (round.finishReason != "tool_calls" || run.offeredTools.empty() || !run.accountID
        || run.toolRounds == ChatSession::maxToolRounds || round.calls.size() > ChatSession::maxCallsPerRound
        || run.callsInTurn + round.calls.size() > ChatSession::maxCallsPerTurn)
        return harness(HarnessError::Code::limit);
    return {};
}

// Runs a round's calls one after the other through the chat's executor, each result going back to the
// model and into the reply's exchanges, with the turn's checks after every call.
QCoro::Task<Result<void>> runCalls(StateRef state, TurnRun& run, const std::vector<ToolCall>& calls,
                                   CancellationToken turn)
{
    // A web search's charge joins the turn's; an unconfirmed one fails the call.
    const ToolExecutor::WebBilling onWebBilling = [state](const std::optional<BillingUsage>& billing) {
        return addCharges(*state, billing);
    };
    for (const auto& call : calls) {
        // The client may have gone away while the previous call was awaited, so it is tested again
        // before each one.
        if (turn.isCancelled() || !state->client)
            co_return CancellationError{};
        const ServerOrigin origin = state->client->configuration().origin();
        // Awaited inside the loop, so a call starts only after the one before it has finished. The
        // size counted below is that of the bounded message.
        ChatMessage message = boundedToolMessage(co_await state->tools->execute(
            call, origin, *run.accountID, state->id, run.offeredTools, state->client, onWebBilling, turn));
        const std::size_t bytes = message.content.size();
        // The result that would cross the limit is added neither to the exchanges nor to the
        // messages; the subtraction-free sum is compared before anything is stored.
        if (run.resultBytes + bytes > ChatSession::maxToolResultBytesPerTurn)
            co_return harness(HarnessError::Code::limit);
        run.resultBytes += bytes;
        if (state->reply(run.turnIndex).exchanges)
            state->changeConversation([&](SavedConversation& conversation) {
                // Copied here because the same message is moved into run.messages right after; the
                // two steps cannot be swapped.
                conversation.turns[run.turnIndex].replies.front().exchanges->push_back(message);
            });
        run.messages.push_back(std::move(message));
        // This and the next two checks come after the result is stored, so a turn that ends here
        // still has the call paired with its answer.
        if (state->charges.pending)
            co_return harness(HarnessError::Code::billingPending);
        if (turn.isCancelled())
            co_return CancellationError{};
        // The last activity is taken as that of the call just run. An uncertain outcome ends the
        // turn, so the model gets no further round to act on it.
        const auto& activities = state->tools->activities();
        if (!activities.empty() && activities.back().state == ToolActivity::State::uncertain)
            co_return harness(HarnessError::Code::interruptedMutation);
    }
    ++run.toolRounds;
    run.callsInTurn += calls.size();
    co_return Result<void>{};
}

// One inference round; true when the turn has ended without failure.
QCoro::Task<Result<bool>> runRound(StateRef state, TurnRun& run, CancellationToken turn)
{
    if (turn.isCancelled())
        co_return CancellationError{};
    QM_CO_TRY(ChatRequest request, roundRequest(*state, run));

    // The event handler writes into this object by reference. It lives in the coroutine's frame,
    // which stays in place while the stream is awaited.
    Round round;
    ChatSession::State& session = *state;
    const std::size_t turnIndex = run.turnIndex;
    const auto onEvent = [&session, &round, turnIndex](const ChatStreamEvent& event) -> Result<void> {
        switch (event.kind()) {
        case ChatStreamEvent::Kind::text: {
            const std::string& delta = event.as<ChatStreamEvent::Text>()->text;
            // Measured on the whole reply, not on this round: text from earlier rounds counts too.
            // The test precedes the append, so the reply never passes the limit.
            if (session.reply(turnIndex).text.size() + delta.size() > ChatSession::maxReplyTextBytes)
                return harness(HarnessError::Code::limit);
            round.text += delta;
            session.appendReplyText(turnIndex, delta);
            return {};
        }
        case ChatStreamEvent::Kind::toolCalls:
            // Replaces the list instead of extending it, so the last such event of a round decides
            // which calls run.
            round.calls = event.as<ChatStreamEvent::ToolCalls>()->calls;
            return {};
        case ChatStreamEvent::Kind::finish: {
            const std::string& reason = event.as<ChatStreamEvent::Finish>()->reason;
            round.finishReason = reason;
            // Rounds often end with the same reason; the comparison spares observers a change that
            // changes nothing.
            if (session.reply(turnIndex).finishReason != reason)
                session.changeConversation([&](SavedConversation& conversation) {
                    conversation.turns[turnIndex].replies.front().finishReason = reason;
                });
            return {};
        }
        case ChatStreamEvent::Kind::billing:
            // A round carries at most one billing record. A second one is an error, as it would
            // otherwise overwrite the first and lose its charge.
            if (round.billing)
                return ClientError(ClientError::Code::invalidResponse);
            round.billing = *event.as<BillingUsage>();
            // Shows the latest round's record only; the total over several rounds is kept by
            // addCharges().
            session.setBilling(round.billing);
            return {};
        case ChatStreamEvent::Kind::usage:
            session.setUsage(*event.as<TokenUsage>());
            return {};
        case ChatStreamEvent::Kind::done:
            return {};
        }
        return {};
    };
    if (!state->client)
        co_return CancellationError{};
    auto streamed = co_await state->client->stream(std::move(request), onEvent, turn);
    if (!streamed) {
        // The round may have been charged before it failed; an absent record leaves the charges pending.
        if (run.usesTools)
            (void)addCharges(*state, round.billing);
        co_return streamed.error();
    }
    // Without tools the record stays in the session's billing field alone, where notices() and
    // chargeSummary() look for it.
    if (run.usesTools)
        QM_CO_CHECK(addCharges(*state, round.billing));
    // Tested after the charge is added, so a turn stopped at this point still reports what the
    // round cost.
    if (turn.isCancelled())
        co_return CancellationError{};

    // Identifiers must be unique across the whole turn, since results are matched to calls by
    // them. An id used in round 1 and again in round 3 fails here, before any call of round 3
    // runs.
    for (const auto& call : round.calls)
        if (!run.seenCallIDs.insert(call.id).second)
            co_return harness(HarnessError::Code::invalidArguments);
    std::optional<std::vector<ToolCall>> calls;
    if (!round.calls.empty())
        calls = round.calls;
    ChatMessage assistant(ChatMessage::Role::assistant, round.text, std::move(calls));
    // Comes before the exchanges are written, so a refused round leaves no unanswered calls in
    // them.
    if (!round.calls.empty())
        QM_CO_CHECK(checkToolRound(run, round));
    if (run.usesTools)
        state->changeConversation([&](SavedConversation& conversation) {
            auto& exchanges = conversation.turns[turnIndex].replies.front().exchanges;
            // Created by the turn's first round; later rounds append. The final answer without
            // calls is recorded here as well.
            if (!exchanges)
                exchanges.emplace();
            exchanges->push_back(assistant);
        });
    if (round.calls.empty())
        co_return true;
    // The assistant message with the calls has to precede their results, which runCalls() appends
    // behind it.
    run.messages.push_back(std::move(assistant));
    QM_CO_CHECK(co_await runCalls(state, run, round.calls, turn));
    co_return false;
}

// From the rebuilt history to the last round; any failure ends the turn through failTurn().
QCoro::Task<Result<void>> runTurn(StateRef state, TurnRun& run, const TurnContext& context, CancellationToken turn)
{
    const SavedConversation::Settings settings = state->conversation.settings;
    // Read before the new turn is added to the conversation, so the history excludes it; the
    // user's message is passed separately below.
    QM_CO_TRY(run.messages, state->conversation.inferenceMessages());

    if (!state->catalog)
        co_return CancellationError{};
    const std::string modelID = state->modelID();
    const auto& models = state->catalog->models();
    const auto model = std::find_if(models.begin(), models.end(),
                                     [&](const CatalogModel& entry) { return entry.id == modelID; });
    if (model == models.end())
        co_return harness(HarnessError::Code::unsupportedModel);
    // Copied, because the turn is suspended many times from here on and the catalog's list may
    // change meanwhile.
    run.model = *model;
    run.toolCalling = run.model.capabilities && run.model.capabilities->toolCalling;

    // With the defaults gone, default-constructed settings are used and the turn goes on.
    const WebToolSettings web = state->defaults ? WebToolSettings::fromDefaults(*state->defaults) : WebToolSettings{};
    QM_CO_TRY(run.messages, TurnRequest::messages(std::move(run.messages),
                                                  systemText(context, web, run.toolCalling, settings.system),
                                                  run.turn.user, context.attachments));

    const bool toolHistory = state->conversation.hasToolHistory();
    const std::optional<LocalAccessGrant> grant = state->tools->grant();
    // A model without tool calling is refused not only under a grant but also when earlier turns
    // contain tool calls.
    if ((grant || toolHistory) && !run.toolCalling)
        co_return harness(HarnessError::Code::unsupportedModel);
    // Without a grant the local mode is off, and what is offered then depends on the web settings
    // and the model.
    run.offeredTools = ToolDefinition::available(grant ? grant->mode() : LocalAccessMode::off, web, run.toolCalling);
    if (!run.offeredTools.empty()) {
        if (!state->client)
            co_return CancellationError{};
        auto account = co_await state->client->account(turn);
        if (!account)
            co_return account.error();
        if (!account->id) {
            state->tools->revoke();
            co_return harness(HarnessError::Code::accessDenied);
        }
        // The grant may have been dropped or replaced while the account was asked for.
        if (grant) {
            const auto& current = state->tools->grant();
            // With a grant made for account A and an answer naming account B, the grant is revoked
            // and the turn fails before anything is sent to the model.
            if (!current || current->context().accountID() != *account->id) {
                state->tools->revoke();
                co_return harness(HarnessError::Code::accessDenied);
            }
        }
        run.accountID = account->id;
    }
    run.usesTools = !run.offeredTools.empty() || toolHistory;

    // Reached only when all checks have passed. The version is raised for tools or attachments and
    // is not lowered by a later plain turn.
    state->changeConversation([&](SavedConversation& conversation) {
        conversation.turns.push_back(run.turn);
        if (run.usesTools || run.hasAttachments)
            conversation.version = SavedConversation::toolHistoryVersion;
    });
    // Set with no suspension since the turn was added, so a failure from here on finds it in
    // place.
    run.appended = true;
    state->turnContexts.insert_or_assign(run.turn.id, context);
    state->setDirty(true);

    // The loop is bounded by checkToolRound(). Were the limit 3, there would be at most four
    // requests: three with calls and a fourth that must answer without any.
    for (;;) {
        QM_CO_TRY(const bool ended, co_await runRound(state, run, turn));
        if (ended)
            co_return Result<void>{};
    }
}

// Runs after the last round's charge was added, so the notices show the final total. The reply
// needs no new state, as it was created as complete.
void completeTurn(ChatSession::State& state, const TurnRun& run)
{
    auto meta = notices(state, state.reply(run.turnIndex));
    state.changeConversation([&](SavedConversation& conversation) {
        conversation.turns[run.turnIndex].replies.front().meta = std::move(meta);
    });
    state.setDirty(true);
    state.setStreaming(false);
}

// Writes the failure into both the session's message and the reply, adding the turn first if a
// check failed before it was recorded.
void failTurn(ChatSession::State& state, TurnRun& run, const Error& error, const CancellationToken& turn)
{
    if (!run.appended) {
        state.changeConversation([&](SavedConversation& conversation) {
            conversation.turns.push_back(run.turn);
            if (run.hasAttachments)
                conversation.version = SavedConversation::toolHistoryVersion;
        });
        run.appended = true;
    }
    // Once the turn is cancelled, by the user or the watchdog, any error counts as a stop, even
    // one that has another cause.
    const bool stopped = turn.isCancelled() || error.is<CancellationError>();
    std::string text = stopped ? std::string(ChatSession::stoppedSentence) : error.description();
    text += ' ';
    text += chargeSummary(state);
    state.setErrorMessage(text);

    std::optional<std::string> code;
    if (const auto* service = error.as<APIError>())
        code = service->code;
    bool transcriptComplete = true;
    state.changeConversation([&](SavedConversation& conversation) {
        auto& reply = conversation.turns[run.turnIndex].replies.front();
        reply.state = stopped ? SavedConversation::Reply::State::stopped : SavedConversation::Reply::State::error;
        reply.error = SavedConversation::ReplyError{code, text};
        if (reply.exchanges) {
            // Calls the turn never answered get the cancelled result, so the record pairs every call.
            if (auto completed = SavedConversation::completedExchanges(*reply.exchanges))
                reply.exchanges = std::move(*completed);
            else
                transcriptComplete = false;
        }
        // The charge is already part of the error text, so separate notices are dropped.
        reply.meta.clear();
    });
    if (!transcriptComplete)
        state.setSaveError(std::string(ChatSession::transcriptInvalid));
    // Streaming ends last, when the record already holds its final state and error.
    state.setDirty(true);
    state.setStreaming(false);
}

QCoro::Task<void> generate(StateRef state, std::string text, TurnContext context, CancellationToken turn)
{
    ChatLoopSlots& slots = ChatLoopSlots::shared();
    // The chat waits for its slot here. If it is cancelled while waiting, no turn is recorded and
    // the user's text does not enter the conversation.
    if (!co_await slots.acquire(state->id, turn)) {
        state->setStreaming(false);
        co_return;
    }
    state->tools->beginTurn();
    state->setStreaming(true);
    // The previous turn's error, billing and usage stay visible until the slot is held. The
    // charges must start empty, because the summaries report them as this turn's.
    state->setErrorMessage(std::nullopt);
    state->setBilling(std::nullopt);
    state->setUsage(std::nullopt);
    state->setCharges(RoundCharges{});

    TurnRun run;
    run.turnIndex = state->conversation.turns.size();
    run.hasAttachments = !context.attachments.empty();
    std::optional<std::vector<AttachmentSnapshot>> attachments;
    if (run.hasAttachments)
        attachments = context.attachments;
    run.turn = SavedConversation::Turn(
        std::move(text), {SavedConversation::Reply(0, state->modelID(), "", SavedConversation::Reply::State::complete)},
        std::move(attachments));

    // runTurn() keeps references to run and context; both live in this coroutine until it has
    // finished.
    auto outcome = co_await runTurn(state, run, context, turn);
    if (outcome)
        completeTurn(*state, run);
    else
        failTurn(*state, run, outcome.error(), turn);
    // Success and failure both pass through here, which returns the slot taken above.
    slots.release(state->id);
}

// Cancels the turn once it has run for the watchdog's time, unless the watch ends first.
QCoro::Task<void> watchdog(std::shared_ptr<ContinuousTimer> timer, CancellationToken watch,
                           std::shared_ptr<CancellationSource> turn)
{
    // The sleep yields an error when the watch is cancelled, and the turn is then left alone. The
    // timer is held here, not the session's state.
    auto slept = co_await timer->sleepFor(ChatSession::watchdogTimeout, std::move(watch));
    if (slept)
        turn->cancel();
}

} // namespace

QCoro::Task<void> sendTurn(std::shared_ptr<ChatSession::State> state, std::string text, TurnContext context,
                           CancellationToken cancellation)
{
    std::string trimmed(utf8::trimmed(text));
    // These refusals leave the session untouched. Nothing suspends between this test and
    // setStreaming(true), so a second send finds the session busy.
    if (state->isBusy() || !state->catalog || !state->catalog->isAvailable(state->modelID()))
        co_return;
    if (trimmed.empty() && context.attachments.empty())
        co_return;
    if (auto valid = context.validate(); !valid) {
        state->setErrorMessage(valid.error().description());
        co_return;
    }
    // The turn can be stopped from the first notification on, so its handle is in place before.
    const auto turn = std::make_shared<CancellationSource>();
    state->streamTask = turn;
    // Cancelling the caller's token also stops the turn, as the watchdog and the stream handle do.
    auto linked = cancellation.onCancel([turn] { turn->cancel(); });
    state->setStreaming(true);
    // Stays set after streaming ends, so the session remains busy through the completion callback
    // and the save.
    state->setCompleting(true);
    CancellationSource watch;
    // Starts at once and runs beside the turn; it is not awaited.
    auto watching = watchdog(state->timer, watch.token(), turn);
    co_await generate(state, std::move(trimmed), std::move(context), turn->token());
    linked.reset();
    state->streamTask.reset();

    // What follows a turn is its owner's business; a session already gone has none.
    if (state->owner && state->onCompleted) {
        const auto onCompleted = state->onCompleted; // the callback may replace itself while it runs
        co_await onCompleted();
    }
    // Only a chat that already has a saved copy is saved here. The owner is tested again because
    // the callback may have outlasted the session.
    if (state->owner && state->savedID && state->savingAllowed()) {
        auto saved = co_await saveConversation(state);
        if (!saved)
            state->setSaveError(saved.error().description());
    }
    watch.cancel();
    // Cleared before the waiters are resumed, so they do not find the session still completing.
    state->setCompleting(false);
    state->resumeCompletionWaiters();
}

} // namespace qm
