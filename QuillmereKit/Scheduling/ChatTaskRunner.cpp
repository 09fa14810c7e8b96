/*
 * Runs a scheduled task as a single chat turn and turns whatever goes wrong into a small set of
 * errors. A run enters through runChat, which links the caller's and the runner's cancellation,
 * waits for a slot, hands over to runHoldingSlot and afterwards frees the slot and maps the error.
 * runHoldingSlot checks the task against its context, then makes three client requests in order:
 * catalog, stream, save. Each goes through request(), which looks at the client and the token
 * again before starting. The runs of one runner share one constant State.
 */
#include "QuillmereKit/Scheduling/ChatTaskRunner.h"

#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Chat/TurnRequest.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/TransferError.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/ClientError.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/SavedConversation.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace qm {

namespace {

TaskRunnerError runnerError(TaskRunnerError::Kind kind)
{
    return TaskRunnerError{kind};
}

// What the caller of a run receives for a failure inside it.
Error mapped(const Error& error, const CancellationToken& cancellation)
{
    // A run cancelled while a request was in flight may see the request's own failure first; it
    // is still a cancellation, never the service being unreachable.
    if (cancellation.isCancelled() || error.is<CancellationError>())
        return CancellationError{};
    if (const auto* runner = error.as<TaskRunnerError>())
        return *runner;
    // Only a missing authorization means the user is signed out; other client errors give the
    // general failure.
    if (const auto* client = error.as<ClientError>())
        return runnerError(client->code == ClientError::Code::noAuthorization ? TaskRunnerError::signedOut
                                                                              : TaskRunnerError::failed);
    if (const auto* service = error.as<APIError>()) {
        // An error without a code becomes an empty string here, matches none of the cases below
        // and ends as failed.
        const std::string code = service->code.value_or("");
        if (code == "unauthenticated" || code == "invalid_session")
            return runnerError(TaskRunnerError::signedOut);
        if (code == "rate_limited" || code == "rate_limit_exceeded")
            return runnerError(TaskRunnerError::rateLimited);
        if (code == "insufficient_credit")
            return runnerError(TaskRunnerError::insufficientCredits);
        if (code == "model_not_found" || code == "model_unavailable" || code == "model_not_allowed")
            return runnerError(TaskRunnerError::modelUnavailable);
        return runnerError(TaskRunnerError::failed);
    }
    if (error.is<TransferError>())
        return runnerError(TaskRunnerError::offline);
    // Errors of any other type end here, for example a HarnessError like the one the stream
    // handler returns for tool calls.
    return runnerError(TaskRunnerError::failed);
}

// A failed save after a complete answer: only cancellation and zero retention say more.
Error saveError(const Error& error, const CancellationToken& cancellation)
{
    // This runs before mapped(), which passes a TaskRunnerError through unless the run is
    // cancelled. A transfer failure during the save is therefore reported as saveFailed, not as
    // offline.
    if (cancellation.isCancelled() || error.is<CancellationError>())
        return CancellationError{};
    if (const auto* service = error.as<APIError>(); service && service->code == "zero_retention_enabled")
        return runnerError(TaskRunnerError::zeroRetention);
    return runnerError(TaskRunnerError::saveFailed);
}

} // namespace

struct ChatTaskRunner::State {
    // The application's client, which may go while a run waits: never held across a wait, only
    // looked at by request() as each request starts.
    QPointer<APIClient> client;
    std::shared_ptr<ChatLoopSlots> slots;
    // Called once the answer is complete, so a title carries the time the run finished, not the
    // time it started.
    TitleClock titleClock;
};

namespace {

using State = ChatTaskRunner::State;

// Wraps the cancellation in a task, so that request(), which is not a coroutine itself, returns
// the same type on both paths.
template <class T>
QCoro::Task<Result<T>> notMade()
{
    co_return CancellationError{};
}

// Starts one request of the client as it is now. Once the client is gone, or the run cancelled,
// the request is never made and the run ends as cancelled.
template <class T, class... Parameters, class... Arguments>
QCoro::Task<Result<T>> request(const State& state, const CancellationToken& cancellation,
                               QCoro::Task<Result<T>> (APIClient::*operation)(Parameters...),
                               Arguments&&... arguments)
{
    if (!state.client || cancellation.isCancelled())
        return notMade<T>();
    // The token is appended after the caller's arguments, so an operation passed here must take
    // its cancellation token last.
    return (state.client->*operation)(std::forward<Arguments>(arguments)..., cancellation);
}

QCoro::Task<Result<TaskRunOutcome>> runHoldingSlot(std::shared_ptr<const State> state, ScheduledTask task,
                                                   ScheduledTaskContext context, CancellationToken cancellation)
{
    // The context was taken for this run (ScheduledContextService): the account was asked for and
    // the agents read once, just before the run, and are not asked again here.
    const std::optional<Uuid> contextProject =
        context.project ? std::optional(context.project->projectID) : std::nullopt;
    // An empty optional never equals a set one, so a task that names a project also fails when the
    // context has none.
    if (task.projectID && task.projectID != contextProject)
        co_return runnerError(TaskRunnerError::failed);
    QM_CO_TRY(const TurnContext turn,
              context.turnContext(context.project ? ChatTaskRunner::appSafetyInstructions : std::string_view(), {}));

    std::optional<Agent> agent;
    if (task.agentID) {
        // The agent must be the one the task names. An agent in the context of a task that names
        // none is ignored.
        if (!context.agent || context.agent->id != *task.agentID)
            co_return runnerError(TaskRunnerError::agentUnavailable);
        agent = context.agent;
    }
    // The task's own project wins over the agent's.
    const std::optional<Uuid> effective = task.projectID ? task.projectID : (agent ? agent->projectID : std::nullopt);
    // Also catches the opposite mismatch: if neither task nor agent names a project but the
    // context carries one, the run fails rather than send that project's material.
    if (effective != contextProject)
        co_return runnerError(TaskRunnerError::failed);

    // With an agent, its model is used and the task's own model is not consulted.
    const std::optional<std::string> model = agent ? std::optional(agent->model) : task.model;
    if (!model)
        co_return runnerError(TaskRunnerError::modelUnavailable);
    QM_CO_TRY(const Catalog catalog, co_await request(*state, cancellation, &APIClient::catalog));
    // The iterator points into catalog, which has to stay alive and unchanged until the request is
    // built from *entry below.
    const auto entry = std::find_if(catalog.models.begin(), catalog.models.end(),
                                    [&](const CatalogModel& m) { return m.id == *model; });
    if (entry == catalog.models.end() || !entry->available)
        co_return runnerError(TaskRunnerError::modelUnavailable);

    // The order of the system text is fixed here: tools notice, then the context's instructions,
    // then the agent's.
    std::vector<std::string> parts{std::string(ChatTaskRunner::toolsNotice)};
    parts.insert(parts.end(), turn.systemInstructions.begin(), turn.systemInstructions.end());
    if (agent)
        parts.push_back(agent->instructions);
    const std::string system = TurnRequest::systemText(parts);
    const std::optional<double> temperature = agent ? agent->temperature : std::nullopt;
    QM_CO_TRY(std::vector<ChatMessage> messages, TurnRequest::messages({}, system, task.prompt, turn.attachments));
    QM_CO_TRY(ChatRequest chatRequest,
              TurnRequest::round(*entry, std::move(messages), entry->defaultOutputTokens, temperature, {}));

    // Touched only while the stream runs, which this frame awaits.
    SavedConversation::Reply reply(0, *model, {}, SavedConversation::Reply::State::complete);
    // Text pieces are appended in arrival order, a later finish reason replaces an earlier one,
    // and each billing event adds one meta entry. Other events are accepted without effect.
    APIClient::StreamEventHandler onEvent = [&reply](const ChatStreamEvent& event) -> Result<void> {
        if (const auto* text = event.as<ChatStreamEvent::Text>())
            reply.text += text->text;
        else if (event.as<ChatStreamEvent::ToolCalls>())
            return HarnessError(HarnessError::Code::accessDenied);
        else if (const auto* finish = event.as<ChatStreamEvent::Finish>())
            reply.finishReason = finish->reason;
        else if (const auto* billing = event.as<BillingUsage>())
            reply.meta.push_back(SavedConversation::Meta{billing->summary(), false});
        return {};
    };
    QM_CO_CHECK(co_await request(*state, cancellation, &APIClient::stream, std::move(chatRequest), std::move(onEvent)));
    // Checked even after a successful stream, so that a cancelled run does not save a partial
    // answer as complete.
    if (cancellation.isCancelled())
        co_return CancellationError{};

    SavedConversation::Settings settings;
    settings.system = system;
    settings.temperature = temperature ? ChatSession::temperatureText(*temperature) : std::string();
    // Decides both the attachments on the turn and the history version below, so the two are set
    // or left out together.
    const bool withFiles = !turn.attachments.empty();
    std::vector<SavedConversation::Turn> turns;
    // The reply is copied, not moved, because its text is still needed for the outcome.
    turns.emplace_back(task.prompt, std::vector{reply},
                       withFiles ? std::optional(turn.attachments) : std::nullopt);
    SavedConversation conversation(ChatTaskRunner::title(task.name, state->titleClock()), {*model}, std::move(settings),
                                   std::move(turns),
                                   withFiles ? std::optional<std::int64_t>(SavedConversation::toolHistoryVersion)
                                             : std::nullopt);
    // The ID is chosen here, so the outcome can name the chat without reading it from the save's
    // result.
    const Uuid chatID = Uuid::random();
    if (auto saved = co_await request(*state, cancellation, &APIClient::saveChat, chatID, std::move(conversation));
        !saved)
        co_return saveError(saved.error(), cancellation);
    co_return TaskRunOutcome(chatID, reply.text);
}

// One run, with its own hold on the state: the runner may go meanwhile, which cancels it.
QCoro::Task<Result<TaskRunOutcome>> runChat(std::shared_ptr<const State> state, CancellationToken runner,
                                            ScheduledTask task, ScheduledTaskContext context,
                                            CancellationToken caller)
{
    // Cancelling either token ends the run: the caller's, or the one from the runner's scope.
    const LinkedCancellation linked(caller, runner);
    const CancellationToken cancellation = linked.token();
    const Uuid slot = Uuid::random();
    const std::shared_ptr<ChatLoopSlots> slots = state->slots;
    // No slot is held when this fails, so returning without a release is right.
    if (!co_await slots->acquire(slot, cancellation))
        co_return CancellationError{};
    auto result = co_await runHoldingSlot(state, std::move(task), std::move(context), cancellation);
    // Every co_return of runHoldingSlot leads back here, so this one release covers success and
    // failure alike. A new early return belongs in that function, or must release the slot itself.
    slots->release(slot);
    if (!result)
        co_return mapped(result.error(), cancellation);
    co_return result;
}

// The process-wide gate, which is never destroyed: held without ownership.
std::shared_ptr<ChatLoopSlots> processGate()
{
    // The aliasing constructor with an empty owner gives a pointer that counts no references and
    // deletes nothing.
    return std::shared_ptr<ChatLoopSlots>(std::shared_ptr<ChatLoopSlots>(), &ChatLoopSlots::shared());
}

} // namespace

ChatTaskRunner::ChatTaskRunner(APIClient& client)
    : ChatTaskRunner(client, processGate(), [] { return QDateTime::currentDateTime(); })
{
}

ChatTaskRunner::ChatTaskRunner(APIClient& client, std::shared_ptr<ChatLoopSlots> slots, TitleClock titleClock)
    : m_state(std::make_shared<const State>(State{&client, std::move(slots), std::move(titleClock)}))
{
}

std::string ChatTaskRunner::title(std::string_view taskName, const QDateTime& when)
{
    // Month names and the time format follow the system's locale, while the order of the date's
    // parts is fixed by the pattern.
    const QLocale locale = QLocale::system();
    const QString stamp = locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
                          + locale.toString(when.time(), QLocale::ShortFormat);
    const std::string whole = std::string(taskName) + " - " + utf8::fromQString(stamp);
    // The cut falls on the end of the text: a name of 190 characters plus the separator makes 193,
    // which leaves 7 for the date.
    return std::string(utf8::characterPrefix(whole, maxTitleCharacters));
}

QCoro::Task<Result<TaskRunOutcome>> ChatTaskRunner::run(ScheduledTask task, CancellationToken cancellation)
{
    // Overload resolution picks the three-argument run, so both entry points share one path.
    return run(std::move(task), ScheduledTaskContext{}, std::move(cancellation));
}

QCoro::Task<Result<TaskRunOutcome>> ChatTaskRunner::run(ScheduledTask task, ScheduledTaskContext context,
                                                        CancellationToken cancellation)
{
    // Everything is passed by value and runChat never sees this object, so a waiting run does not
    // depend on the runner's lifetime.
    return runChat(m_state, m_scope.token(), std::move(task), std::move(context), std::move(cancellation));
}

} // namespace qm
