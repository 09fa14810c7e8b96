// Running one tool call: ToolExecutor::execute.

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Utf8.h"
#include "QuillmereKit/Tools/ShellCommand.h"
#include "QuillmereKit/Tools/ToolExecutorState.h"
#include "QuillmereKit/Tools/WebToolError.h"
#include "QuillmereKit/Tools/WebToolText.h"
#include "QuillmereKit/Wire/APIError.h"
#include "QuillmereKit/Wire/HarnessError.h"

#include <algorithm>

namespace qm {

namespace {

using Activity = ToolActivity::State;

bool isHarness(const Error& error, HarnessError::Code code)
{
    const auto* harness = error.as<HarnessError>();
    return harness && harness->code == code;
}

// The failure object {"status":...,"message":...}, within the content bound: a message too long
// for it (a service's error text) is cut, never the object.
std::string failureText(const Error& error)
{
    const std::string status = isHarness(error, HarnessError::Code::accessDenied) ? "denied"
        : isHarness(error, HarnessError::Code::interruptedMutation)              ? "uncertain"
                                                                                 : "failed";
    std::string message = utf8::repaired(error.description());
    // Quotes, backslashes and control characters grow when encoded, so the room left for the
    // message is known only from the finished text. Each round measures that text and cuts the
    // message by the excess; after four rounds the fixed failure text is used.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Json failure = Json::object();
        failure["status"] = status;
        failure["message"] = message;
        const auto text = encodeJson(failure);
        if (!text)
            break;
        if (text->size() <= ToolExecutor::maxContentBytes)
            return *text;
        // Each byte cut shortens the text by at least one byte.
        const std::size_t excess = text->size() - ToolExecutor::maxContentBytes + 3;
        // The 3 in the excess pays for the ellipsis, which is three bytes in UTF-8: a text 100
        // bytes over the bound loses at least 103 bytes of message and gains 3. A message no
        // longer than the excess is reduced to the ellipsis alone.
        message = std::string(utf8::prefix(message, message.size() > excess ? message.size() - excess : 0)) + "\xE2\x80\xA6";
    }
    return std::string(ToolExecutor::unencodableFailure);
}

ChatMessage toolMessage(const ToolCall& call, std::string content)
{
    return ChatMessage(ChatMessage::Role::tool, std::move(content), std::nullopt, call.id);
}

bool offers(const std::optional<std::vector<ToolDefinition>>& tools, std::string_view name)
{
    return tools && std::any_of(tools->begin(), tools->end(), [&](const ToolDefinition& tool) {
        return tool.function.name == name;
    });
}

Activity workingState(const ToolOperation& operation)
{
    if (operation.as<ToolOperation::Search>() || operation.as<ToolOperation::WebSearch>())
        return Activity::searching;
    if (operation.as<ToolOperation::EditFile>())
        return Activity::editing;
    if (operation.as<ToolOperation::RunShell>())
        return Activity::running;
    return Activity::reading;
}

// One admitted call: its place on the timeline and what every step compares against.
class Call {
public:
    // Puts the call on the timeline. m_index is taken before the entry is appended and so names
    // that entry; it stays right until the end because clear and beginTurn leave the list alone
    // while isExecuting is set.
    Call(std::shared_ptr<ToolExecutor::State> state, ToolCall call, CancellationToken cancellation)
        : m_state(std::move(state)), m_call(std::move(call)), m_startEpoch(m_state->epoch),
          m_index(m_state->activities.size()), m_started(std::chrono::steady_clock::now()),
          m_caller(std::move(cancellation)), m_link(m_caller, m_state->scope.token())
    {
        ToolActivity activity;
        activity.id = m_call.id;
        activity.call = m_call;
        activity.startedAt = std::chrono::system_clock::now();
        m_state->setExecuting(true);
        m_state->activities.push_back(std::move(activity));
        m_state->activitiesChanged();
    }

    const std::shared_ptr<ToolExecutor::State>& state() const { return m_state; }
    const ToolCall& call() const { return m_call; }
    // The caller's cancellation, or the executor's end.
    CancellationToken token() const { return m_link.token(); }
    bool cancelled() const { return m_link.isCancelled(); }
    // State::cancel draws a new epoch, and revoke, clear and selectAccess go through it, so a
    // difference means the executor was cancelled or its access changed after this call began.
    bool epochChanged() const { return m_state->epoch != m_startEpoch; }
    const Uuid& startEpoch() const { return m_startEpoch; }

    void setActivity(Activity activity)
    {
        m_state->activities[m_index].state = activity;
        m_state->activitiesChanged();
    }

    // Ends the call with a result. The entry is filled in before finish runs, because finish may
    // empty the timeline when a clear was asked for meanwhile, and m_index would then point at
    // nothing.
    ChatMessage succeed(std::string text, bool interrupted)
    {
        auto& activity = m_state->activities[m_index];
        activity.state = interrupted ? Activity::uncertain : Activity::completed;
        activity.result = text;
        activity.elapsed = secondsSinceStart();
        m_state->activitiesChanged();
        m_state->finish();
        return toolMessage(m_call, std::move(text));
    }

    // Which errors reach the chat as they are: web keeps WebToolError, APIError and HarnessError
    // and turns others into WebToolError::failed; local keeps only HarnessError and turns others
    // into accessDenied.
    enum class Rule { web, local };

    // The failure outcome: the timeline state from the error as raised, the reported error by the
    // branch's rule.
    ChatMessage fail(const Error& raised, Rule rule)
    {
        Activity activity;
        // The order decides. An interrupted mutation stays uncertain even when the call was
        // cancelled, since its effect is unknown. Cancellation comes before denial because
        // State::cancel answers an open question with no, which arrives here as accessDenied but
        // is shown as stopped.
        if (isHarness(raised, HarnessError::Code::interruptedMutation))
            activity = Activity::uncertain;
        else if (cancelled() || epochChanged())
            activity = Activity::stopped;
        else if (isHarness(raised, HarnessError::Code::accessDenied))
            activity = Activity::denied;
        else
            activity = Activity::failed;

        // The text may say something else than the timeline: a local call ended by
        // CancellationError is shown as stopped, yet its text carries the status "denied", because
        // the error is replaced by accessDenied.
        Error reported = raised;
        if (rule == Rule::web) {
            if (!raised.is<WebToolError>() && !raised.is<APIError>() && !raised.is<HarnessError>())
                reported = WebToolError{WebToolError::failed};
        } else if (activity == Activity::uncertain) {
            reported = HarnessError{HarnessError::Code::interruptedMutation};
        } else if (!raised.is<HarnessError>()) {
            reported = HarnessError{HarnessError::Code::accessDenied};
        }
        std::string text = failureText(reported);
        auto& entry = m_state->activities[m_index];
        entry.state = activity;
        entry.result = text;
        entry.elapsed = secondsSinceStart();
        m_state->activitiesChanged();
        m_state->finish();
        return toolMessage(m_call, std::move(text));
    }

private:
    // A cancellation that fires when either the caller's or the executor's does.
    class Link {
    public:
        Link(const CancellationToken& first, const CancellationToken& second)
            : m_first(first.onCancel([source = m_source]() mutable { source.request_stop(); })),
              m_second(second.onCancel([source = m_source]() mutable { source.request_stop(); }))
        {
        }
        CancellationToken token() const { return CancellationToken(m_source.get_token()); }
        bool isCancelled() const { return m_source.stop_requested(); }

    private:
        // Declared before the registrations because their initialisers copy it; the copies share
        // one stop state, so either callback stops the token handed out.
        std::stop_source m_source;
        CancellationRegistration m_first;
        CancellationRegistration m_second;
    };

    double secondsSinceStart() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    }

    std::shared_ptr<ToolExecutor::State> m_state;
    ToolCall m_call;
    Uuid m_startEpoch;
    std::size_t m_index;
    std::chrono::steady_clock::time_point m_started;
    CancellationToken m_caller;
    Link m_link;
};

// Runs a web tool: offer and client first, then consent where needed, then the request, then the
// checks for a cancel again. `call` lives in the frame of executeCall, which awaits this task and
// so outlives it.
QCoro::Task<ChatMessage> runWeb(Call& call, ToolOperation operation, std::optional<std::vector<ToolDefinition>> offered,
                                QPointer<APIClient> client, ToolExecutor::WebBilling onWebBilling)
{
    const auto& state = call.state();
    const auto rule = Call::Rule::web;
    if (!offers(offered, operation.name()) || !client)
        co_return call.fail(HarnessError{HarnessError::Code::accessDenied}, rule);
    // Once a local read tool has run, a URL could carry what it read to the website, so each fetch
    // asks first. A web search goes ahead without a question.
    if (operation.as<ToolOperation::WebFetch>() && state->hasExecutedLocalRead) {
        call.setActivity(Activity::awaitingApproval);
        // A web question has no root and takes the start epoch as its policy revision;
        // resolveApproval compares that with the current epoch, so a cancel while the question is
        // open makes a later yes worthless.
        ToolApproval approval{Uuid::random(), call.call(), operation, std::nullopt, call.startEpoch(),
                              state->now() + ToolExecutor::approvalLifetime};
        auto asking = requestApproval(state, std::move(approval), call.token());
        const bool allowed = co_await std::move(asking);
        if (!allowed)
            co_return call.fail(HarnessError{HarnessError::Code::accessDenied}, rule);
    }
    if (call.cancelled())
        co_return call.fail(CancellationError{}, rule);
    if (call.epochChanged())
        co_return call.fail(HarnessError{HarnessError::Code::accessDenied}, rule);

    // Every awaited task is made first and named: g++ 12 may destroy temporaries of a co_await
    // expression twice.
    std::string text;
    if (const auto* fetch = operation.as<ToolOperation::WebFetch>()) {
        call.setActivity(Activity::reading);
        const WebFetcher fetcher(state->options.web);
        auto fetching = fetcher.fetch(fetch->url, call.token());
        auto page = co_await std::move(fetching);
        if (!page)
            co_return call.fail(page.error(), rule);
        text = std::move(*page);
    } else {
        const auto& search = *operation.as<ToolOperation::WebSearch>();
        call.setActivity(Activity::searching);
        auto searching = client->webSearch(search.query, call.token());
        auto response = co_await std::move(searching);
        if (!response) {
            Error error = response.error();
            // With no response there is no billing record to pass on, so the callback gets
            // nullopt, and if it refuses, its error replaces the first one. An APIError is
            // reported without asking the callback.
            if (!error.is<APIError>() && onWebBilling) {
                if (auto billed = onWebBilling(std::nullopt); !billed)
                    error = billed.error();
            }
            co_return call.fail(error, rule);
        }
        // Billing is handed over before the cancellation checks below, so a search that was
        // answered but cancelled meanwhile still has its record passed on.
        if (onWebBilling) {
            if (auto billed = onWebBilling(response->billing); !billed)
                co_return call.fail(billed.error(), rule);
        }
        text = WebToolText::bounded(response->markdown());
    }
    if (call.cancelled())
        co_return call.fail(CancellationError{}, rule);
    if (call.epochChanged())
        co_return call.fail(HarnessError{HarnessError::Code::accessDenied}, rule);
    co_return call.succeed(std::move(text), false);
}

// The blocking step, on the executor's work thread: it touches none of the executor's state.
Result<ShellOutcome> runBlockingStep(const ToolOperation& operation, const std::shared_ptr<const Workspace>& workspace,
                                     const std::shared_ptr<OperationCancellation>& cancellation)
{
    if (const auto* shell = operation.as<ToolOperation::RunShell>()) {
        if (!shell->cwd.starts_with('/') || shell->cwd.find('\0') != std::string::npos)
            return HarnessError{HarnessError::Code::unsafePath};
        auto command = std::make_shared<ShellCommand>();
        if (!command->isValid())
            return HarnessError{HarnessError::Code::limit};
        // Attached before the run begins: a cancel arriving between the two lines makes runOutcome
        // refuse to start.
        cancellation->attach(command);
        return command->runOutcome(shell->command, shell->cwd);
    }
    auto text = workspace->execute(operation, *cancellation);
    if (!text)
        return text.error();
    return ShellOutcome{std::move(*text), false};
}

// Runs a local tool in a fixed order: grant, scope, what the mode allows, the user's answer, then
// whatever could have changed during the wait, and only then the work thread.
QCoro::Task<ChatMessage> runLocal(Call& call, ToolOperation operation, ServerOrigin origin, Uuid accountID, Uuid chatID)
{
    const auto& state = call.state();
    const auto rule = Call::Rule::local;
    const HarnessError denied{HarnessError::Code::accessDenied};
    if (!state->grant || !state->workspace)
        co_return call.fail(denied, rule);
    // Copies, because revoke may reset both in the state while this coroutine is suspended; the
    // shared pointer also keeps the workspace open until the work is done.
    const LocalAccessGrant grant = *state->grant;
    const std::shared_ptr<const Workspace> workspace = state->workspace;
    if (!grant.covers(origin.key(), accountID, chatID, workspace->identity()))
        co_return call.fail(denied, rule);
    // A shell command needs fullAccess, so under askEveryTime it is refused before any question.
    // An edit is stopped here only by readOnlyWorkspace: under askEveryTime it goes on to the
    // question, under fullAccess straight to the last checks.
    if (operation.as<ToolOperation::RunShell>() && grant.mode() != LocalAccessMode::fullAccess)
        co_return call.fail(HarnessError{HarnessError::Code::shellDisabled}, rule);
    if (operation.as<ToolOperation::EditFile>() && grant.mode() == LocalAccessMode::readOnlyWorkspace)
        co_return call.fail(denied, rule);
    if (grant.mode() == LocalAccessMode::askEveryTime) {
        call.setActivity(Activity::awaitingApproval);
        ToolApproval approval{Uuid::random(), call.call(), operation, workspace->identity(), grant.policyRevision(),
                              state->now() + ToolExecutor::approvalLifetime};
        auto asking = requestApproval(state, std::move(approval), call.token());
        const bool allowed = co_await std::move(asking);
        if (!allowed)
            co_return call.fail(denied, rule);
    }
    if (call.cancelled())
        co_return call.fail(CancellationError{}, rule);
    if (call.epochChanged() || !state->grant || state->grant->policyRevision() != grant.policyRevision())
        co_return call.fail(denied, rule);
    if (auto valid = workspace->validate(); !valid)
        co_return call.fail(valid.error(), rule);

    call.setActivity(workingState(operation));
    if (operation.isLocalRead())
        state->setHasExecutedLocalRead(true); // before the work: a read that then fails counts too
    // Two ways lead to this object: State::cancel reaches it through state->cancellation, and the
    // caller's token or the executor's end through the registration below.
    auto cancellation = std::make_shared<OperationCancellation>([timer = state->options.timer] { return timer->now(); });
    state->cancellation = cancellation;
    auto registration = call.token().onCancel([cancellation] { cancellation->cancel(); });
    // Captures copies, as the function runs on the work thread and must not reach back into this
    // frame or the state.
    std::function<Result<ShellOutcome>()> work = [operation, workspace, cancellation] {
        return runBlockingStep(operation, workspace, cancellation);
    };
    // The wait lasts until the work has returned: nothing of the call runs on after execute.
    auto blocking = runBlocking<ShellOutcome>(*state->work, std::move(work));
    auto outcome = co_await std::move(blocking);
    registration.reset();

    const bool mutation = operation.isMutation();
    const bool interrupted = call.cancelled() || call.epochChanged();
    // A mutation that failed during a cancel may have taken partial effect, so its own error gives
    // way to interruptedMutation. A read keeps its error, as does a mutation that failed with no
    // cancel involved.
    if (!outcome) {
        if (mutation && (interrupted || outcome.error().is<CancellationError>()))
            co_return call.fail(HarnessError{HarnessError::Code::interruptedMutation}, rule);
        co_return call.fail(outcome.error(), rule);
    }
    // The work finished, but after a cancel: a mutation is reported as uncertain although it
    // returned normally, and a read's text is dropped.
    if (interrupted) {
        if (mutation)
            co_return call.fail(HarnessError{HarnessError::Code::interruptedMutation}, rule);
        co_return call.fail(CancellationError{}, rule);
    }
    // A shell run that was truncated, hit its deadline or exited with 128 or more still returns
    // its text, but the timeline shows it as uncertain.
    co_return call.succeed(std::move(outcome->text), outcome->interrupted);
}

// Parameters are taken by value so that the coroutine frame owns them through every suspension.
QCoro::Task<ChatMessage> executeCall(std::shared_ptr<ToolExecutor::State> state, ToolCall toolCall, ServerOrigin origin,
                                     Uuid accountID, Uuid chatID, std::optional<std::vector<ToolDefinition>> offered,
                                     QPointer<APIClient> client, ToolExecutor::WebBilling onWebBilling,
                                     CancellationToken cancellation)
{
    // Admission: refused without a place on the timeline.
    if (state->isExecuting)
        co_return toolMessage(toolCall, failureText(HarnessError{HarnessError::Code::accessDenied}));
    if (state->activities.size() >= ToolExecutor::maxActivities)
        co_return toolMessage(toolCall, failureText(HarnessError{HarnessError::Code::limit}));

    // From here on each way out goes through succeed or fail. Both call finish, without which
    // isExecuting would stay set, refusing later calls and leaving waitUntilIdle waiting.
    Call call(state, std::move(toolCall), std::move(cancellation));
    if (call.cancelled())
        co_return call.fail(CancellationError{}, Call::Rule::local);
    // A list that is present must name the tool, so an empty one refuses each call. Without a
    // list, local tools go on to their own checks while runWeb refuses.
    if (offered && !offers(offered, call.call().function.name))
        co_return call.fail(HarnessError{HarnessError::Code::accessDenied}, Call::Rule::local);
    auto operation = ToolOperation::parse(call.call());
    if (!operation)
        co_return call.fail(operation.error(), Call::Rule::local);
    if (operation->isWeb()) {
        auto web = runWeb(call, std::move(*operation), std::move(offered), std::move(client), std::move(onWebBilling));
        co_return co_await std::move(web);
    }
    auto local = runLocal(call, std::move(*operation), std::move(origin), accountID, chatID);
    co_return co_await std::move(local);
}

} // namespace

QCoro::Task<ChatMessage> ToolExecutor::execute(ToolCall call, ServerOrigin origin, Uuid accountID, Uuid chatID,
                                               std::optional<std::vector<ToolDefinition>> offeredTools,
                                               QPointer<APIClient> webClient, WebBilling onWebBilling,
                                               CancellationToken cancellation)
{
    // A free coroutine holding the state: the executor may go while the call waits.
    return executeCall(m_state, std::move(call), std::move(origin), accountID, chatID, std::move(offeredTools),
                       std::move(webClient), std::move(onWebBilling), std::move(cancellation));
}

} // namespace qm
