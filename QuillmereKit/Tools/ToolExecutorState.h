#pragma once

// The shared state of a ToolExecutor: private to ToolExecutor.cpp and ToolExecution.cpp.

#include "QuillmereKit/Async/Wakeup.h"
#include "QuillmereKit/Tools/OperationCancellation.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include <QThreadPool>

namespace qm {

// The waiting side of one approval: answered exactly once.
struct ApprovalWait {
    Wakeup wakeup;
    std::optional<bool> answer;
};

// One caller of waitUntilIdle().
struct IdleWait {
    Wakeup wakeup;
    bool resumed = false;
};

// Everything a running call reads or writes after a suspension. The executor and each running call
// hold it; only the main thread touches it, except through the OperationCancellation, which has its
// own lock.
struct ToolExecutor::State {
    explicit State(Options executorOptions);
    ~State();

    QPointer<ToolExecutor> owner; // told of every change while it exists
    Options options;
    CancellationSource scope;          // cancelled when the executor goes: running calls end
    std::shared_ptr<QThreadPool> work; // the serial work thread of blocking file and shell work

    std::optional<LocalAccessGrant> grant;
    std::shared_ptr<const Workspace> workspace;
    std::optional<ToolApproval> pendingApproval;
    std::vector<ToolActivity> activities;
    bool isExecuting = false;
    bool hasExecutedLocalRead = false;
    std::shared_ptr<ApprovalWait> approvalWait;
    std::shared_ptr<CancellationSource> approvalTimer;
    std::shared_ptr<OperationCancellation> cancellation; // of the local work that runs
    bool clearWhenIdle = false;
    Uuid epoch = Uuid::random();
    std::vector<std::shared_ptr<IdleWait>> idleWaiters;

    ContinuousClock::time_point now() const { return options.timer->now(); }

    void setGrant(std::optional<LocalAccessGrant> newGrant, std::shared_ptr<const Workspace> newWorkspace);
    void setPendingApproval(std::optional<ToolApproval> approval);
    void setExecuting(bool executing);
    void setHasExecutedLocalRead(bool value);
    void activitiesChanged();

    void cancel();
    void revoke();
    void resolveApproval(bool allow, const Uuid& id);
    // The end of every admitted call.
    void finish();
};

// Publishes `approval`, waits for its answer (the user's, its expiry, cancel(), or `cancellation`)
// and returns it.
QCoro::Task<bool> requestApproval(std::shared_ptr<ToolExecutor::State> state, ToolApproval approval,
                                  CancellationToken cancellation);

} // namespace qm
