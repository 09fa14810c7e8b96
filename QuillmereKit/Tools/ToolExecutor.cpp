/*
 * Decides what a chat may do on this machine and keeps the timeline and the approval question that
 * a running call works with. All of it lives in a State held by shared pointer, so a suspended
 * call can outlast the QObject, whose signals are reached through `owner`. cancel draws a new
 * epoch and revoke also drops the grant, which a call notices on resuming. A question goes from
 * requestApproval through pendingApproval to resolveApproval, called for the user, the expiry
 * timer or a cancel. finish ends a call and wakes the idle waiters.
 */
#include "QuillmereKit/Tools/ToolExecutor.h"

#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Tools/ToolExecutorState.h"
#include "QuillmereKit/Wire/HarnessError.h"
#include "QuillmereKit/Wire/SavedConversation.h"
#include "QuillmereKit/Wire/ToolText.h"

#include <array>

namespace qm {

namespace {

// Indexed by the value of ToolActivity::State in both directions, so each name must stand at the
// position of its enumerator.
constexpr std::array<std::string_view, 11> stateNames = {
    "preparing", "awaitingApproval", "reading", "searching", "editing", "running",
    "completed", "denied", "stopped", "failed", "uncertain",
};

ToolExecutor::Options completed(ToolExecutor::Options options)
{
    // Filled in here once, because the code that takes options.timer uses it without a null check.
    if (!options.timer)
        options.timer = ContinuousTimer::system();
    return options;
}

// Denies the approval `id` once it has expired, unless it was answered before. Holds the executor's
// state weakly: an executor gone meanwhile is left alone.
QCoro::Task<void> expire(std::weak_ptr<ToolExecutor::State> weak, Uuid id, std::shared_ptr<ContinuousTimer> timer,
                         ContinuousClock::time_point expiresAt, CancellationToken answered)
{
    auto sleeping = timer->sleepUntil(expiresAt, std::move(answered));
    const auto slept = co_await std::move(sleeping);
    // The sleep was ended by `answered`: the question has its answer.
    if (!slept)
        co_return;
    if (const auto state = weak.lock())
        state->resolveApproval(false, id);
}

} // namespace

std::string_view ToolActivity::rawValue(State state)
{
    return stateNames[std::size_t(state)];
}

std::optional<ToolActivity::State> ToolActivity::stateNamed(std::string_view raw)
{
    for (std::size_t i = 0; i < stateNames.size(); ++i)
        if (stateNames[i] == raw)
            return State(i);
    return std::nullopt;
}

std::string ToolActivity::displayArguments() const
{
    return ToolText::escaped(call.function.arguments);
}

std::string ToolActivity::displayResult() const
{
    return ToolText::escaped(result.value_or(std::string()));
}

std::string ToolApproval::disclosure() const
{
    if (operation.as<ToolOperation::WebFetch>())
        return "This chat has used local read tools. Fetching this exact URL may disclose local data in the URL to "
               "the website. Page text will be sent to inference. Allow once or Deny.";
    return "This operation's bounded result will be sent to inference. Scope: selected workspace. Allow once or Deny.";
}

// The state

ToolExecutor::State::State(Options executorOptions)
    : options(completed(std::move(executorOptions))), work(std::make_shared<QThreadPool>())
{
    work->setMaxThreadCount(1); // one call's blocking work at a time, in order
    work->setObjectName(QStringLiteral("com.quillmere.workspace"));
}

ToolExecutor::State::~State()
{
    if (approvalTimer)
        approvalTimer->cancel();
}

void ToolExecutor::State::setGrant(std::optional<LocalAccessGrant> newGrant, std::shared_ptr<const Workspace> newWorkspace)
{
    // Grants are not compared, so a new one counts as a change even when it equals the old.
    // Clearing what is already clear stays silent, as when revoke runs twice.
    const bool changed = grant.has_value() != newGrant.has_value() || newGrant.has_value()
        || workspace != newWorkspace;
    grant = std::move(newGrant);
    workspace = std::move(newWorkspace);
    if (changed && owner)
        Q_EMIT owner->grantChanged();
}

void ToolExecutor::State::setPendingApproval(std::optional<ToolApproval> approval)
{
    if (pendingApproval == approval)
        return;
    pendingApproval = std::move(approval);
    if (owner)
        Q_EMIT owner->pendingApprovalChanged();
}

void ToolExecutor::State::setExecuting(bool executing)
{
    if (isExecuting == executing)
        return;
    isExecuting = executing;
    if (owner)
        Q_EMIT owner->isExecutingChanged();
}

void ToolExecutor::State::setHasExecutedLocalRead(bool value)
{
    if (hasExecutedLocalRead == value)
        return;
    hasExecutedLocalRead = value;
    if (owner)
        Q_EMIT owner->hasExecutedLocalReadChanged();
}

void ToolExecutor::State::activitiesChanged()
{
    if (owner)
        Q_EMIT owner->activitiesChanged();
}

void ToolExecutor::State::cancel()
{
    // First, so that a call woken by the steps below finds its start epoch out of date and ends as
    // stopped, not as denied.
    epoch = Uuid::random();
    if (cancellation)
        cancellation->cancel();
    if (pendingApproval)
        resolveApproval(false, pendingApproval->id);
}

void ToolExecutor::State::revoke()
{
    cancel();
    // A running call keeps its own reference to the workspace; the root closes when the last goes.
    setGrant(std::nullopt, nullptr);
}

void ToolExecutor::State::resolveApproval(bool allow, const Uuid& id)
{
    // An answer that comes late, twice or for an earlier question does nothing.
    if (!pendingApproval || pendingApproval->id != id)
        return;
    const ToolApproval& approval = *pendingApproval;
    bool holds = false;
    if (approval.operation.isWeb()) {
        holds = approval.policyRevision == epoch;
    } else {
        // Both absent counts as the same root, one absent as another.
        const bool sameRoot = approval.rootIdentity ? workspace && *approval.rootIdentity == workspace->identity()
                                                    : !workspace;
        holds = grant && grant->policyRevision() == approval.policyRevision && sameRoot;
    }
    // The clock is read here too, since the expiry timer may fire late; an answer exactly at
    // expiresAt is already refused.
    const bool answer = allow && holds && now() < approval.expiresAt;
    // `approval` refers into pendingApproval, and so does `id` when cancel is the caller. Both
    // dangle after this line, which is why the answer is worked out before it.
    setPendingApproval(std::nullopt);
    if (approvalTimer) {
        approvalTimer->cancel();
        approvalTimer.reset();
    }
    if (const auto wait = std::exchange(approvalWait, nullptr)) {
        wait->answer = answer;
        wait->wakeup.notify();
    }
}

void ToolExecutor::State::finish()
{
    setExecuting(false);
    cancellation.reset();
    if (clearWhenIdle) {
        clearWhenIdle = false;
        activities.clear();
        activitiesChanged();
    }
    for (const auto& waiter : std::exchange(idleWaiters, {})) {
        waiter->resumed = true;
        waiter->wakeup.notify(); // through the event loop, in arrival order
    }
}

QCoro::Task<bool> requestApproval(std::shared_ptr<ToolExecutor::State> state, ToolApproval approval,
                                  CancellationToken cancellation)
{
    const Uuid id = approval.id;
    const auto expiresAt = approval.expiresAt;
    auto wait = std::make_shared<ApprovalWait>();
    auto timer = std::make_shared<CancellationSource>();
    state->setPendingApproval(std::move(approval));
    state->approvalWait = wait;
    state->approvalTimer = timer;
    // Not awaited: the timer runs beside the wait, and resolveApproval ends it through `timer`.
    expire(state, id, state->options.timer, expiresAt, timer->token());
    auto registration = wait->wakeup.notifyOn(cancellation);
    // A wake-up may come from the cancellation as well as from an answer. When the question is no
    // longer the pending one, resolveApproval leaves `answer` empty and it is set to false here,
    // as the last line needs a value.
    while (!wait->answer) {
        if (cancellation.isCancelled()) {
            state->resolveApproval(false, id);
            if (!wait->answer)
                wait->answer = false;
            break;
        }
        co_await wait->wakeup.wait();
    }
    registration.reset();
    co_return *wait->answer;
}

// The executor

ToolExecutor::ToolExecutor(QObject* parent) : ToolExecutor(Options{}, parent) {}

ToolExecutor::ToolExecutor(Options options, QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>(std::move(options)))
{
    m_state->owner = this;
}

ToolExecutor::~ToolExecutor()
{
    // Running calls see a cancelled caller from now on and end soon, answering with "stopped".
    m_state->owner = nullptr;
    // Reaches web requests in progress, which listen to the call's token; State::cancel stops
    // local work and the open question. owner is cleared before, so neither emits signals from an
    // object being destroyed.
    m_state->scope.cancel();
    m_state->cancel();
}

const std::optional<LocalAccessGrant>& ToolExecutor::grant() const { return m_state->grant; }
const std::shared_ptr<const Workspace>& ToolExecutor::workspace() const { return m_state->workspace; }
const std::optional<ToolApproval>& ToolExecutor::pendingApproval() const { return m_state->pendingApproval; }
const std::vector<ToolActivity>& ToolExecutor::activities() const { return m_state->activities; }
bool ToolExecutor::isExecuting() const { return m_state->isExecuting; }
bool ToolExecutor::hasExecutedLocalRead() const { return m_state->hasExecutedLocalRead; }

Result<void> ToolExecutor::selectAccess(LocalAccessMode mode, std::shared_ptr<const Workspace> workspace,
                                        const ServerOrigin& origin, const Uuid& accountID, const Uuid& chatID,
                                        bool billingDisclosureAccepted, bool fullAccessConfirmed)
{
    // Access is taken away before anything is checked, so a refusal or error below leaves the chat
    // with none instead of the earlier grant.
    m_state->revoke();
    if (mode == LocalAccessMode::off)
        return {};
    const bool full = mode == LocalAccessMode::fullAccess;
    // The workspace must fit the mode both ways: one covering the whole computer is refused for
    // narrower modes, and one that does not is refused for fullAccess.
    if ((full && !fullAccessConfirmed) || !billingDisclosureAccepted || !workspace || workspace->wholeComputer() != full)
        return HarnessError{HarnessError::Code::accessDenied};
    QM_CHECK(workspace->validate());
    QM_TRY(auto context, LocalAccountContext::make(origin, accountID));
    auto grant = LocalAccessGrant::make(std::move(context), chatID, workspace->identity(), mode);
    m_state->setGrant(std::move(grant), std::move(workspace));
    return {};
}

void ToolExecutor::cancel() { m_state->cancel(); }

void ToolExecutor::revoke() { m_state->revoke(); }

void ToolExecutor::clear()
{
    m_state->revoke();
    m_state->setHasExecutedLocalRead(false);
    // A running call still writes to its entry by index, so the list stays until finish empties
    // it.
    if (m_state->isExecuting) {
        m_state->clearWhenIdle = true;
    } else if (!m_state->activities.empty()) {
        m_state->activities.clear();
        m_state->activitiesChanged();
    }
}

// Empties only the timeline, which gives the turn the full maxActivities again; the grant and the
// record of local reads carry over.
void ToolExecutor::beginTurn()
{
    if (m_state->isExecuting || m_state->activities.empty())
        return;
    m_state->activities.clear();
    m_state->activitiesChanged();
}

QCoro::Task<void> ToolExecutor::waitUntilIdle()
{
    const auto state = m_state;
    if (!state->isExecuting)
        co_return;
    auto waiter = std::make_shared<IdleWait>();
    state->idleWaiters.push_back(waiter);
    // Tests the waiter's own flag, not isExecuting: a new call may have begun before this
    // coroutine gets to run.
    while (!waiter->resumed)
        co_await waiter->wakeup.wait();
}

// Parses the saved tool calls again and stops at the first local read, so a reopened chat asks
// before a web fetch. Calls count as asked for, whatever their outcome; those that do not parse
// are passed over.
void ToolExecutor::restoreLocalReadHistory(const SavedConversation& conversation)
{
    for (const auto& turn : conversation.turns) {
        for (const auto& reply : turn.replies) {
            for (const auto& message : reply.exchanges.value_or(std::vector<ChatMessage>{})) {
                for (const auto& call : message.toolCalls.value_or(std::vector<ToolCall>{})) {
                    const auto operation = ToolOperation::parse(call);
                    if (operation && operation->isLocalRead()) {
                        m_state->setHasExecutedLocalRead(true);
                        return;
                    }
                }
            }
        }
    }
    m_state->setHasExecutedLocalRead(false);
}

void ToolExecutor::resolveApproval(bool allow, const Uuid& id)
{
    m_state->resolveApproval(allow, id);
}

} // namespace qm
