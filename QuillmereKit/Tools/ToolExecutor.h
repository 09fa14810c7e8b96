#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/ContinuousClock.h"
#include "QuillmereKit/Async/ContinuousTimer.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Tools/LocalAccessGrant.h"
#include "QuillmereKit/Tools/WebFetcher.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Wire/BillingUsage.h"
#include "QuillmereKit/Wire/ChatMessage.h"
#include "QuillmereKit/Wire/LocalAccessMode.h"
#include "QuillmereKit/Wire/ToolCall.h"
#include "QuillmereKit/Wire/ToolDefinition.h"
#include "QuillmereKit/Wire/ToolOperation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class APIClient;
struct SavedConversation;
struct ServerOrigin;

// One tool call on the chat's timeline.
struct ToolActivity {
    enum class State {
        preparing,        // accepted, being checked
        awaitingApproval, // the user is being asked
        reading,          // read_file, list_directory or web_fetch at work
        searching,        // search or web_search at work
        editing,          // edit_file at work
        running,          // run_shell at work
        completed,        // its result went to the model
        denied,           // refused: not allowed, or the user said no
        stopped,          // given up: the turn was stopped or access changed meanwhile
        failed,           // ended with an error
        uncertain,        // an edit or a command was cut short: its effect is unknown
    };
    static std::string_view rawValue(State state);
    static std::optional<State> stateNamed(std::string_view raw); // exact raw values only

    std::string id; // the call's
    ToolCall call;
    State state = State::preparing;
    std::optional<std::string> result; // what went to the model: the tool's result or the failure object
    std::chrono::system_clock::time_point startedAt;
    std::optional<double> elapsed; // seconds, once the call ended

    // Cleaned for display (ToolText::escaped).
    std::string displayArguments() const;
    std::string displayResult() const;

    bool operator==(const ToolActivity&) const = default;
};

// One request for the user's consent to one call.
struct ToolApproval {
    Uuid id;
    ToolCall call;
    ToolOperation operation;
    std::optional<WorkspaceRootIdentity> rootIdentity; // a local call's workspace; none for web_fetch
    Uuid policyRevision; // a local call's grant revision; for web_fetch, the executor's epoch at the call's start
    ContinuousClock::time_point expiresAt;

    // What the approval sheet says.
    std::string disclosure() const;

    bool operator==(const ToolApproval&) const = default;
};

// The runner of one chat's tool calls, on the main thread. It holds the chat's local-access grant with
// its workspace, the turn's timeline of calls and the one approval the user is being asked for, and runs
// one call at a time: every check in order, the user's approval where the access mode or the situation
// asks for it, the checks again after every wait, blocking file and shell work on its own work thread,
// web work through the fetcher and the service client.
//
// The executor may be destroyed at any time: a running call holds the executor's state and ends soon
// (stopped), still answering its caller; nothing of the destroyed object is touched.
//
// Access selection happens here and only here: the chat session calls selectAccess when the user picks
// a mode (after stopping its own turn), the local-access control shows `grant()`.
class ToolExecutor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExecuting READ isExecuting NOTIFY isExecutingChanged)
    Q_PROPERTY(bool hasExecutedLocalRead READ hasExecutedLocalRead NOTIFY hasExecutedLocalReadChanged)
public:
    static constexpr std::size_t maxActivities = 16;
    static constexpr std::chrono::seconds approvalLifetime{120};
    static constexpr std::string_view fullAccessDisclosure =
        "Commands run unconfined with your user privileges: they can read, change or delete files anywhere on your "
        "computer and use the network. Malicious instructions in files or model output can cause data loss or "
        "disclosure. There is no sudo or privilege helper. Programs that deliberately detach can escape "
        "process-group cleanup. Allow Full access for this chat/session only?";
    static constexpr std::string_view billingDisclosure =
        "Tools can use up to eight separately billed inference requests per turn. Repeated history and tool results "
        "count as input. Local execution has no inference fee. Stop may leave usage pending.";
    // The failure object used when a failure cannot be written.
    static constexpr std::string_view unencodableFailure =
        "{\"status\":\"failed\",\"message\":\"The tool result could not be encoded.\"}";
    // Every message content stays within this, failure objects included.
    static constexpr std::size_t maxContentBytes = 32'768;

    // Receives a web search's billing record (none after a search that failed other than with the
    // service's error object); its failure fails the call.
    using WebBilling = std::function<Result<void>(const std::optional<BillingUsage>&)>;

    struct Options {
        // The approvals' clock and their expiry wait; none: the continuous clock, which keeps counting
        // while the computer sleeps, so an approval left open over a suspend has expired on waking.
        std::shared_ptr<ContinuousTimer> timer;
        WebFetcher::Options web; // tests point page fetches at local servers
    };

    explicit ToolExecutor(QObject* parent = nullptr);
    explicit ToolExecutor(Options options, QObject* parent = nullptr);
    ~ToolExecutor() override;
    ToolExecutor(const ToolExecutor&) = delete;
    ToolExecutor& operator=(const ToolExecutor&) = delete;

    const std::optional<LocalAccessGrant>& grant() const;
    const std::shared_ptr<const Workspace>& workspace() const; // set exactly while a grant is
    const std::optional<ToolApproval>& pendingApproval() const;
    const std::vector<ToolActivity>& activities() const;
    bool isExecuting() const;
    bool hasExecutedLocalRead() const;

    // The chat's local-access choice, the only place one is made. Always first drops the current grant
    // and cancels what runs or waits under it; `off` then leaves the chat without local access. Any
    // other mode needs `billingDisclosureAccepted`, a workspace, and for `fullAccess`
    // `fullAccessConfirmed` and a whole-computer workspace (a folder workspace for the other modes):
    // otherwise HarnessError::accessDenied. Then the workspace must still validate (its error passes
    // on) and the account context must be valid (LocalPrivacyError::invalidContext). On success the
    // new grant, with a new revision, and the workspace are held together; on any failure neither is.
    Result<void> selectAccess(LocalAccessMode mode, std::shared_ptr<const Workspace> workspace,
                              const ServerOrigin& origin, const Uuid& accountID, const Uuid& chatID,
                              bool billingDisclosureAccepted, bool fullAccessConfirmed);

    // Stops what runs: a new epoch (a running call ends stopped, or uncertain for an edit or command
    // under way), the running local work cancelled, a pending approval denied. Waits for nothing.
    void cancel();
    // cancel(), then no grant and no workspace.
    void revoke();
    // revoke(), forget the local reads, and empty the timeline (once the running call has ended).
    void clear();
    // A new turn: the timeline is emptied unless a call still runs.
    void beginTurn();
    // Returns once no call runs; waiters resume in arrival order. Not ended early by anything.
    QCoro::Task<void> waitUntilIdle();
    // Whether a loaded conversation already used a local read tool (then web_fetch asks first).
    void restoreLocalReadHistory(const SavedConversation& conversation);
    // The user's answer to the pending approval `id`; anything else is ignored. Consent counts only
    // while the approval still holds (same grant revision and workspace for a local call, same epoch
    // for web_fetch) and before it expires.
    void resolveApproval(bool allow, const Uuid& id);

    // Runs one tool call and returns the one tool message that answers it (never fails). `origin`,
    // `accountID` and `chatID` must match the grant for local tools; `offeredTools` are the round's
    // tools (none: local tools are not checked against a list, web tools are refused); `webClient`
    // is needed by both web tools and used by web_search; `onWebBilling` receives a web search's
    // billing record. When it returns, nothing the call started still runs.
    QCoro::Task<ChatMessage> execute(ToolCall call, ServerOrigin origin, Uuid accountID, Uuid chatID,
                                     std::optional<std::vector<ToolDefinition>> offeredTools,
                                     QPointer<APIClient> webClient, WebBilling onWebBilling,
                                     CancellationToken cancellation = {});

    struct State; // what a running call touches; each call holds it

Q_SIGNALS:
    void grantChanged();
    void pendingApprovalChanged();
    void activitiesChanged();
    void isExecutingChanged();
    void hasExecutedLocalReadChanged();

private:
    std::shared_ptr<State> m_state;
};

} // namespace qm
