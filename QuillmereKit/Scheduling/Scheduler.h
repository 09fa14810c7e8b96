#pragma once

#include "QuillmereKit/Async/AsyncLock.h"
#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/Wakeup.h"
#include "QuillmereKit/Scheduling/ScheduleStore.h"
#include "QuillmereKit/Scheduling/ScheduledTaskContext.h"
#include "QuillmereKit/Scheduling/SchedulerClock.h"
#include "QuillmereKit/Scheduling/SchedulerState.h"
#include "QuillmereKit/Scheduling/TaskNotifier.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace date {
class time_zone;
}

namespace qm {

class Scheduler;

// One observer's view of a scheduler's published states. It keeps only the newest state not yet
// taken, so a slow observer never builds a backlog. Destroying it stops the deliveries.
class SchedulerChanges {
public:
    ~SchedulerChanges();
    SchedulerChanges(const SchedulerChanges&) = delete;
    SchedulerChanges& operator=(const SchedulerChanges&) = delete;

    // The newest state not yet taken, waiting for the next publish when there is none; the first
    // call gives the state published when the stream was made. CancellationError when cancelled.
    QCoro::Task<Result<SchedulerState>> next(CancellationToken cancellation = {});

    struct Channel {
        std::shared_ptr<const SchedulerState> latest;
        Wakeup published;
    };

private:
    friend class Scheduler;
    SchedulerChanges(std::weak_ptr<Scheduler> scheduler, Uuid id, std::shared_ptr<Channel> channel);

    std::weak_ptr<Scheduler> m_scheduler;
    Uuid m_id;
    std::shared_ptr<Channel> m_channel;
};

// The scheduling engine of one account. It keeps the account's tasks and run history, wakes at the
// earliest next fire and at least every minute, turns every task whose fire has passed into one run
// for its most recent fire (however many were missed while the application was closed or the
// machine slept), runs at most two at a time, writes the records so that a crash between the two
// files loses no open run, and publishes its state.
//
// Lives on the main thread; runs, the context provider, the runner and the notifier run there too.
// All work (the public operations, run completions and timer wake-ups) passes one at a time, in
// arrival order, through the operation gate, which is held across every wait for the clock or the
// store. Made only through create(): an operation in progress keeps the scheduler alive, while the
// timer loop (between its ticks) and the runs do not: they end at a wait it does not outlive.
// Destroying it cancels the loop and every run; a run that ends after that is dropped unrecorded.
//
// The scheduler follows its clock: a wake or a zone change is handled as handleWake() with the
// clock's zone, and every wake-up adopts the clock's zone when it has changed since last seen.
class Scheduler : public QObject, public std::enable_shared_from_this<Scheduler> {
    Q_OBJECT
public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    static constexpr std::size_t maxActiveRuns = 2;
    static constexpr std::chrono::seconds maxSleep{60};

    static constexpr const char* alreadyRunning = "This task is already running.";
    static constexpr const char* disabledBeforeStart = "This task was disabled before it could start.";
    static constexpr const char* deletedBeforeStart = "This task was deleted before it could start.";
    static constexpr const char* quitBeforeFinish = "The app quit before this task finished.";
    static constexpr const char* queuedRunDropped = "This task no longer exists or already has a queued run.";
    static constexpr const char* terminatedBeforeFinish = "The app terminated before this task finished.";
    static constexpr const char* cancelled = "The task was cancelled.";

    // Builds the account and project context of one run, just before it starts.
    using ContextProvider = std::function<QCoro::Task<Result<ScheduledTaskContext>>(ScheduledTask, CancellationToken)>;

    // `timeZone` null means the clock's zone. Reads no file until start().
    static std::shared_ptr<Scheduler> create(std::shared_ptr<ScheduleStore> store,
                                             std::shared_ptr<ScheduledTaskRunner> runner,
                                             std::shared_ptr<SchedulerClock> clock,
                                             std::shared_ptr<TaskNotifier> notifier,
                                             const date::time_zone* timeZone, ContextProvider contextProvider);
    ~Scheduler() override;

    // A new observer, which is given the current state at once.
    std::unique_ptr<SchedulerChanges> changes();
    // The last published state.
    std::shared_ptr<const SchedulerState> state() const { return m_published; }

    // Loads the store, settles runs the last session left open, processes due tasks and starts the
    // timer. Once started, a second call does nothing; after a failed load it tries again.
    QCoro::Task<Result<void>> start();
    // Adds the task, or replaces the one with its identifier in place. A new, re-timed, disabled or
    // re-enabled task is anchored at now: no catch-up for fires before the edit.
    QCoro::Task<Result<void>> upsert(ScheduledTask task);
    // Removes the task; its waiting run is skipped, a running one goes on, its history stays.
    QCoro::Task<Result<void>> remove(Uuid taskID);
    // Queues a run of the task now, enabled or not; a task with an open run gets a skipped one.
    QCoro::Task<Result<TaskRun>> runNow(Uuid taskID);
    // After a wake or a zone change: adopts `timeZone` when given and processes due tasks.
    QCoro::Task<Result<void>> handleWake(const date::time_zone* timeZone);
    // Stops for good: running runs are cancelled and recorded as terminated, queued ones stay for
    // the next start, the records are written when the scheduler had started.
    QCoro::Task<Result<void>> shutdown();

Q_SIGNALS:
    // Emitted on every publish, also when nothing changed.
    void stateChanged();

private:
    friend class SchedulerChanges;
    struct Pending {
        ScheduledTask task;
        Uuid runID;
    };
    // One launched run: how to cancel it, and whether its run task has ended.
    struct ActiveRun {
        CancellationSource cancellation;
        bool ended = false;
        Wakeup endedWakeup;
    };

    Scheduler(std::shared_ptr<ScheduleStore> store, std::shared_ptr<ScheduledTaskRunner> runner,
              std::shared_ptr<SchedulerClock> clock, std::shared_ptr<TaskNotifier> notifier,
              const date::time_zone* timeZone, ContextProvider contextProvider);

    Result<void> requireReady() const;
    void publish();
    void removeObserver(const Uuid& id);

    QCoro::Task<Result<void>> processDue(Instant now);
    TaskRun enqueue(const ScheduledTask& task, Instant scheduledFor, Instant now);
    void skipPending(const Uuid& taskID, Instant at, const std::string& message);
    QCoro::Task<Result<void>> launchPending();
    QCoro::Task<std::optional<TaskRun>> complete(Pending pending, Result<TaskRunOutcome> result,
                                                 std::shared_ptr<ActiveRun> handle);
    QCoro::Task<Result<void>> persist();
    Error pause(const Error& error);
    void refreshNextDates(Instant now);
    void restartLoop();
    void cancelLoop();
    QCoro::Task<std::optional<Instant>> tick(Uuid generation);
    void clearDecryptedConfiguration();
    Instant anchor(const ScheduledTask& task) const;
    TaskRun* findRun(const Uuid& runID);

    QCoro::Task<void> runLoop(std::shared_ptr<SchedulerClock> clock, Uuid generation, CancellationToken cancellation);
    QCoro::Task<void> execute(Pending pending, ContextProvider contextProvider,
                              std::optional<LocalAccountContext> storeContext,
                              std::shared_ptr<ScheduledTaskRunner> runner, std::shared_ptr<TaskNotifier> notifier,
                              std::shared_ptr<ActiveRun> handle);
    static QCoro::Task<Result<TaskRunOutcome>> attempt(const Pending& pending, const ContextProvider& contextProvider,
                                                       const std::optional<LocalAccountContext>& storeContext,
                                                       ScheduledTaskRunner& runner, CancellationToken cancellation);
    static QCoro::Task<void> followClock(std::shared_ptr<Scheduler> scheduler);

    const std::shared_ptr<ScheduleStore> m_store;
    const std::shared_ptr<ScheduledTaskRunner> m_runner;
    const std::shared_ptr<SchedulerClock> m_clock;
    const std::shared_ptr<TaskNotifier> m_notifier;
    const ContextProvider m_contextProvider;
    const date::time_zone* m_timeZone;
    const date::time_zone* m_clockZone; // the clock's zone when last looked at

    StoredTasks m_schedules;
    std::vector<TaskRun> m_runs;
    std::deque<Pending> m_pending;
    std::map<Uuid, std::shared_ptr<ActiveRun>> m_active;
    std::set<Uuid> m_occupied;
    std::optional<CancellationSource> m_loop;
    Uuid m_generation = Uuid::random();
    bool m_started = false;
    bool m_stopped = false;
    std::optional<std::string> m_failure;
    std::map<Uuid, Instant> m_nextDates;
    std::map<Uuid, std::shared_ptr<SchedulerChanges::Channel>> m_observers;
    std::shared_ptr<const SchedulerState> m_published;
    AsyncLock m_gate;
};

} // namespace qm
