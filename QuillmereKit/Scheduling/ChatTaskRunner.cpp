#include "QuillmereKit/Scheduling/ChatTaskRunner.h"

#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Chat/SavedConversation.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/APIError.h"
#include "QuillmereKit/Service/ClientError.h"
#include "QuillmereKit/Service/TransferError.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Tools/ChatRequestBudget.h"
#include "QuillmereKit/Tools/HarnessError.h"

#include <QLocale>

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
    if (const auto* client = error.as<ClientError>())
        return runnerError(client->code == ClientError::Code::noAuthorization ? TaskRunnerError::signedOut
                                                                              : TaskRunnerError::failed);
    if (const auto* service = error.as<APIError>()) {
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
    return runnerError(TaskRunnerError::failed);
}

// A failed save after a complete answer: only cancellation and zero retention say more.
Error saveError(const Error& error, const CancellationToken& cancellation)
{
    if (cancellation.isCancelled() || error.is<CancellationError>())
        return CancellationError{};
    if (const auto* service = error.as<APIError>(); service && service->code == "zero_retention_enabled")
        return runnerError(TaskRunnerError::zeroRetention);
    return runnerError(TaskRunnerError::saveFailed);
}

} // namespace

ChatTaskRunner::ChatTaskRunner(APIClient& client, std::shared_ptr<AgentStore> agents, ContextSnapshot contextSnapshot)
    : ChatTaskRunner(client, std::move(agents), std::move(contextSnapshot), ChatLoopSlots::shared(),
                     [] { return QDateTime::currentDateTime(); })
{
}

ChatTaskRunner::ChatTaskRunner(APIClient& client, std::shared_ptr<AgentStore> agents,
                               ContextSnapshot contextSnapshot, ChatLoopSlots& slots, TitleClock titleClock)
    : m_client(client)
    , m_agents(std::move(agents))
    , m_contextSnapshot(std::move(contextSnapshot))
    , m_slots(slots)
    , m_titleClock(std::move(titleClock))
{
}

std::string ChatTaskRunner::title(std::string_view taskName, const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    const QString stamp = locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
                          + locale.toString(when.time(), QLocale::ShortFormat);
    const std::string whole = std::string(taskName) + " - " + utf8::fromQString(stamp);
    return std::string(utf8::characterPrefix(whole, maxTitleCharacters));
}

QCoro::Task<Result<TaskRunOutcome>> ChatTaskRunner::run(ScheduledTask task, CancellationToken cancellation)
{
    return run(std::move(task), ScheduledTaskContext{}, std::move(cancellation));
}

QCoro::Task<Result<TaskRunOutcome>> ChatTaskRunner::run(ScheduledTask task, ScheduledTaskContext context,
                                                        CancellationToken cancellation)
{
    const Uuid slot = Uuid::random();
    if (!co_await m_slots.acquire(slot, cancellation))
        co_return CancellationError{};
    auto result = co_await runHoldingSlot(std::move(task), std::move(context), cancellation);
    m_slots.release(slot);
    if (!result)
        co_return mapped(result.error(), cancellation);
    co_return result;
}

QCoro::Task<Result<TaskRunOutcome>> ChatTaskRunner::runHoldingSlot(ScheduledTask task, ScheduledTaskContext context,
                                                                   CancellationToken cancellation)
{
    QM_CO_TRY(const Account account, co_await m_client.account(cancellation));
    if (account.zeroRetention.enabled)
        co_return runnerError(TaskRunnerError::zeroRetention);

    const ServerOrigin origin(m_client.configuration().baseURL());
    TurnContext turn;
    if (m_contextSnapshot) {
        if (!account.id)
            co_return runnerError(TaskRunnerError::signedOut);
        QM_CO_TRY(turn, co_await m_contextSnapshot(task, origin, *account.id));
        QM_CO_CHECK(turn.validate());
    } else {
        const std::optional<Uuid> contextProject =
            context.project ? std::optional(context.project->projectID) : std::nullopt;
        if (task.projectID && task.projectID != contextProject)
            co_return runnerError(TaskRunnerError::failed);
        if (context.account
            && (!account.id || context.account->accountID() != *account.id || context.account->origin() != origin.key()))
            co_return runnerError(TaskRunnerError::signedOut);
        QM_CO_TRY(turn, context.turnContext(context.project ? appSafetyInstructions : std::string_view(), {}));
    }

    std::optional<Agent> agent;
    if (task.agentID) {
        if (!m_agents)
            co_return runnerError(TaskRunnerError::agentUnavailable);
        const std::shared_ptr<AgentStore> store = m_agents;
        QM_CO_TRY(const auto agents, co_await store->load());
        const auto found = std::find_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.id == *task.agentID; });
        if (found == agents.end())
            co_return runnerError(TaskRunnerError::agentUnavailable);
        agent = *found;
    }
    if (!m_contextSnapshot) {
        const std::optional<Uuid> effective = task.projectID ? task.projectID : (agent ? agent->projectID : std::nullopt);
        const std::optional<Uuid> contextProject =
            context.project ? std::optional(context.project->projectID) : std::nullopt;
        if (effective != contextProject)
            co_return runnerError(TaskRunnerError::failed);
    }

    const std::optional<std::string> model = agent ? std::optional(agent->model) : task.model;
    if (!model)
        co_return runnerError(TaskRunnerError::modelUnavailable);
    QM_CO_TRY(const Catalog catalog, co_await m_client.catalog(cancellation));
    const auto entry = std::find_if(catalog.models.begin(), catalog.models.end(),
                                    [&](const CatalogModel& m) { return m.id == *model; });
    if (entry == catalog.models.end() || !entry->available)
        co_return runnerError(TaskRunnerError::modelUnavailable);

    std::string instructions;
    for (const auto& text : turn.systemInstructions) {
        if (text.empty())
            continue;
        if (!instructions.empty())
            instructions += '\n';
        instructions += text;
    }
    if (agent && !agent->instructions.empty()) {
        if (!instructions.empty())
            instructions += '\n';
        instructions += agent->instructions;
    }
    std::string system(toolsNotice);
    if (!instructions.empty())
        system += "\n" + instructions;

    QM_CO_TRY(const std::string userContent, TurnContext::userContent(task.prompt, turn.attachments));
    const std::optional<double> temperature = agent ? agent->temperature : std::nullopt;
    ChatRequest request(*model, {ChatMessage(ChatMessage::Role::system, system),
                                 ChatMessage(ChatMessage::Role::user, userContent)},
                        entry->defaultOutputTokens, temperature);
    QM_CO_CHECK(encodedWithinBudget(request, entry->contextTokens, entry->defaultOutputTokens));

    SavedConversation::Reply reply(0, *model, {}, SavedConversation::Reply::State::complete);
    QM_CO_CHECK(co_await m_client.stream(
        std::move(request),
        [&reply](const ChatStreamEvent& event) -> Result<void> {
            if (const auto* text = event.as<ChatStreamEvent::Text>())
                reply.text += text->text;
            else if (event.as<ChatStreamEvent::ToolCalls>())
                return HarnessError(HarnessError::Code::accessDenied);
            else if (const auto* finish = event.as<ChatStreamEvent::Finish>())
                reply.finishReason = finish->reason;
            else if (const auto* billing = event.as<BillingUsage>())
                reply.meta.push_back(SavedConversation::Meta{billing->summary(), false});
            return {};
        },
        cancellation));
    if (cancellation.isCancelled())
        co_return CancellationError{};

    SavedConversation::Settings settings;
    settings.system = system;
    settings.temperature = temperature ? ChatSession::temperatureText(*temperature) : std::string();
    const bool withFiles = !turn.attachments.empty();
    std::vector<SavedConversation::Turn> turns;
    turns.emplace_back(task.prompt, std::vector{reply},
                       withFiles ? std::optional(turn.attachments) : std::nullopt);
    SavedConversation conversation(title(task.name, m_titleClock()), {*model}, std::move(settings), std::move(turns),
                                   withFiles ? std::optional<std::int64_t>(SavedConversation::toolHistoryVersion)
                                             : std::nullopt);
    const Uuid chatID = Uuid::random();
    if (auto saved = co_await m_client.saveChat(chatID, std::move(conversation), cancellation); !saved)
        co_return saveError(saved.error(), cancellation);
    co_return TaskRunOutcome(chatID, reply.text);
}

} // namespace qm
