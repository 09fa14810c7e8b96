/*
 * Runs tasks when their cron schedules fall due, keeps the run history and tells observers about
 * each new state. A background loop sleeps until the next fire and then, like the public
 * operations, works under one gate, so that changes to tasks, runs and queues do not interleave
 * across suspensions. Due tasks become queued runs, are saved, and are launched up to a limit; a
 * finished run comes back through the gate, is recorded and makes room for the next. start() must
 * succeed before the other operations are accepted, and a failed save pauses scheduling.
 */
#include "QuillmereKit/Scheduling/Scheduler.h"

#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include <QScopeGuard>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qm {

namespace {

// The sentence a failed run records for the error that ended it.
std::string failureMessage(const Error& error, bool cancelledByScheduler)
{
    // A run the scheduler cancelled may surface the cancellation as whatever its last step was
    // doing; it is still a cancellation, never the service being unreachable.
    if (cancelledByScheduler || error.is<CancellationError>())
        return Scheduler::cancelled;
    // Only these two error types record their own sentence. Any other, such as a LocalPrivacyError
    // from building the context, is recorded with the general one below.
    if (const auto* runner = error.as<TaskRunnerError>())
        return runner->description();
    if (const auto* scheduler = error.as<SchedulerError>())
        return scheduler->description();
    return TaskRunnerError{TaskRunnerError::failed}.description();
}

} // namespace

// ---- observation ----

SchedulerChanges::SchedulerChanges(std::weak_ptr<Scheduler> scheduler, Uuid id, std::shared_ptr<Channel> channel)
    : m_scheduler(std::move(scheduler)), m_id(id), m_channel(std::move(channel))
{
}

SchedulerChanges::~SchedulerChanges()
{
    if (auto scheduler = m_scheduler.lock())
        scheduler->removeObserver(m_id);
}

// Hands out the newest state not yet taken. The channel holds one state, so if three are published
// between two calls, the next call returns the third.
QCoro::Task<Result<SchedulerState>> SchedulerChanges::next(CancellationToken cancellation)
{
    auto channel = m_channel; // the wait outlives nothing it touches, even this stream
    // Cancellation wakes the same signal as a new state, which is why the loop tests both
    // conditions after each wait.
    auto registration = channel->published.notifyOn(cancellation);
    while (!channel->latest && !cancellation.isCancelled())
        co_await channel->published.wait();
    registration.reset();
    // A state that is already there is returned even when the token has been cancelled.
    if (!channel->latest)
        co_return CancellationError{};
    auto state = std::exchange(channel->latest, nullptr);
    co_return SchedulerState(*state);
}

// ---- creation ----

std::shared_ptr<Scheduler> Scheduler::create(std::shared_ptr<ScheduleStore> store,
                                             std::shared_ptr<ScheduledTaskRunner> runner,
                                             std::shared_ptr<SchedulerClock> clock,
                                             std::shared_ptr<TaskNotifier> notifier, const date::time_zone* timeZone,
                                             ContextProvider contextProvider)
{
    std::shared_ptr<Scheduler> scheduler(new Scheduler(std::move(store), std::move(runner), std::move(clock),
                                                       std::move(notifier), timeZone, std::move(contextProvider)));
    // The clock's connections hold a weak pointer, so they do not keep the scheduler alive; a
    // strong one is taken for the length of one wake.
    std::weak_ptr<Scheduler> weak = scheduler;
    const auto follow = [weak] {
        if (auto strong = weak.lock())
            followClock(std::move(strong));
    };
    connect(scheduler->m_clock.get(), &SchedulerClock::woke, scheduler.get(), follow);
    connect(scheduler->m_clock.get(), &SchedulerClock::timeZoneChanged, scheduler.get(), follow);
    return scheduler;
}

Scheduler::Scheduler(std::shared_ptr<ScheduleStore> store, std::shared_ptr<ScheduledTaskRunner> runner,
                     std::shared_ptr<SchedulerClock> clock, std::shared_ptr<TaskNotifier> notifier,
                     const date::time_zone* timeZone, ContextProvider contextProvider)
    : m_store(std::move(store))
    , m_runner(std::move(runner))
    , m_clock(std::move(clock))
    , m_notifier(std::move(notifier))
    , m_contextProvider(std::move(contextProvider))
    , m_clockZone(m_clock->timeZone())
    , m_published(std::make_shared<const SchedulerState>())
{
    m_timeZone = timeZone ? timeZone : m_clockZone;
}

Scheduler::~Scheduler()
{
    cancelLoop();
    for (auto& [id, run] : m_active)
        run->cancellation.cancel();
}

QCoro::Task<void> Scheduler::followClock(std::shared_ptr<Scheduler> scheduler)
{
    // Refusals (not started, stopped, paused) need nothing here: the state already says so.
    const auto handled = co_await scheduler->handleWake(scheduler->m_clock->timeZone());
    Q_UNUSED(handled);
}

// ---- observation ----

std::unique_ptr<SchedulerChanges> Scheduler::changes()
{
    const Uuid id = Uuid::random();
    auto channel = std::make_shared<SchedulerChanges::Channel>();
    // A new stream starts with the current state, so its first next() has something to return
    // without waiting for a change.
    channel->latest = m_published;
    m_observers.emplace(id, channel);
    return std::unique_ptr<SchedulerChanges>(new SchedulerChanges(weak_from_this(), id, std::move(channel)));
}

void Scheduler::removeObserver(const Uuid& id)
{
    m_observers.erase(id);
}

void Scheduler::publish()
{
    auto state = std::make_shared<SchedulerState>();
    state->tasks = m_schedules.tasks;
    state->runs = m_runs;
    state->nextRunDates = m_nextDates;
    // A task counts as running only if its run has an entry in m_active. The status alone is not
    // enough, because a run is marked as running and saved before that entry is made.
    for (const auto& run : m_runs) {
        if (m_active.contains(run.id))
            state->runningTaskIDs.insert(run.taskID);
    }
    for (const auto& pending : m_pending)
        state->queuedTaskIDs.insert(pending.task.id);
    state->error = m_failure;
    // All observers share this one state object. It replaces whatever they have not yet read.
    m_published = std::move(state);
    for (auto& [id, channel] : m_observers) {
        channel->latest = m_published;
        channel->published.notify();
    }
    Q_EMIT stateChanged();
}

// Callers ask while holding the gate, so the answer stays true until they first let go of it. A
// stopped scheduler reports that first, whatever else holds.
Result<void> Scheduler::requireReady() const
{
    if (m_stopped)
        return SchedulerError{SchedulerError::stopped};
    if (!m_started)
        return SchedulerError{SchedulerError::notStarted};
    if (m_failure)
        return SchedulerError{SchedulerError::storageUnavailable};
    return {};
}

// ---- public operations ----

QCoro::Task<Result<void>> Scheduler::start()
{
    auto self = shared_from_this();
    auto gate = co_await m_gate.acquire();
    if (m_stopped)
        co_return SchedulerError{SchedulerError::stopped};
    // A failed load leaves m_started unset, so start() may be called again and will load again.
    // Once it is set, a later failure is only reported here.
    if (m_started) {
        if (m_failure)
            co_return SchedulerError{SchedulerError::storageUnavailable};
        co_return Result<void>{};
    }
    auto loaded = co_await m_store->load();
    if (!loaded) {
        m_failure = loaded.error().description();
        publish();
        co_return loaded.error();
    }
    m_failure.reset();
    m_schedules = std::move(loaded->schedules);
    m_runs = std::move(loaded->runs);

    // Runs claimed in the task record may be newer than the history, if the last session ended
    // between the two writes: an open one replaces its stored copy, an unknown one is added.
    std::unordered_map<Uuid, std::size_t> runIndex;
    for (std::size_t i = 0; i < m_runs.size(); ++i)
        runIndex.emplace(m_runs[i].id, i);
    for (const auto& claimed : m_schedules.claimedRuns) {
        const auto found = runIndex.find(claimed.id);
        if (found == runIndex.end()) {
            runIndex.emplace(claimed.id, m_runs.size());
            m_runs.push_back(claimed);
        } else if (isPending(m_runs[found->second].status)) {
            m_runs[found->second] = claimed;
        }
    }

    const Instant now = m_clock->now();
    // This scheduler has launched nothing yet, so a run stored as running was left by an earlier
    // session and cannot finish any more.
    for (auto& run : m_runs) {
        if (run.status == TaskRun::Status::running) {
            run.status = TaskRun::Status::failed;
            run.finishedAt = now;
            run.error = quitBeforeFinish;
        }
    }
    // The pointers lead into m_schedules.tasks and are used only in the loop below, before
    // anything can change that vector.
    std::unordered_map<Uuid, const ScheduledTask*> tasks;
    for (const auto& task : m_schedules.tasks)
        tasks.emplace(task.id, &task);
    for (auto& run : m_runs) {
        if (run.status != TaskRun::Status::queued)
            continue;
        const auto found = tasks.find(run.taskID);
        // Only one open run per task is kept: of two queued runs of the same task, the first in
        // the history goes back into the queue and the second is skipped.
        if (found != tasks.end() && found->second->enabled && !m_occupied.contains(run.taskID)) {
            m_occupied.insert(run.taskID);
            m_pending.push_back(Pending{*found->second, run.id});
        } else {
            run.status = TaskRun::Status::skipped;
            run.finishedAt = now;
            run.error = queuedRunDropped;
        }
    }
    m_started = true;

    // Also saves the statuses corrected above, since processDue() writes both records even when no
    // task is due, and then launches the runs put back into the queue.
    auto processed = co_await processDue(now);
    if (!processed) {
        m_failure = processed.error().description();
        publish();
        co_return processed.error();
    }
    restartLoop();
    co_return Result<void>{};
}

QCoro::Task<Result<void>> Scheduler::upsert(ScheduledTask task)
{
    auto self = shared_from_this();
    auto gate = co_await m_gate.acquire();
    QM_CO_CHECK(requireReady());
    const Instant now = m_clock->now();
    auto& tasks = m_schedules.tasks;
    const auto found = std::find_if(tasks.begin(), tasks.end(), [&](const ScheduledTask& t) { return t.id == task.id; });
    if (found == tasks.end()) {
        // Scheduling counts from now, so fires before the task was added are not made up.
        m_schedules.lastScheduledFire[task.id] = now;
        tasks.push_back(std::move(task));
    } else {
        // A new schedule must not be measured from the old anchor. Say a daily 9:00 task that last
        // fired today is moved to 10:00 at 10:30: with the anchor at 9:00, today's 10:00 would
        // fall due at once; with it at 10:30, the next fire is tomorrow. A change of name or
        // prompt keeps the anchor.
        if (!(found->cron == task.cron) || found->enabled != task.enabled)
            m_schedules.lastScheduledFire[task.id] = now;
        // Must come before the assignment below, which overwrites the old enabled flag. A queued
        // run holds its own copy of the task, so other edits do not reach it.
        if (found->enabled && !task.enabled)
            skipPending(task.id, now, disabledBeforeStart);
        *found = std::move(task);
    }
    // On failure persist() has already paused the scheduler and published that state.
    QM_CO_CHECK(co_await persist());
    refreshNextDates(now);
    publish();
    restartLoop();
    co_return Result<void>{};
}

QCoro::Task<Result<void>> Scheduler::remove(Uuid taskID)
{
    auto self = shared_from_this();
    auto gate = co_await m_gate.acquire();
    QM_CO_CHECK(requireReady());
    const Instant now = m_clock->now();
    // Only a queued run is withdrawn. A run in progress goes on and its result is still recorded,
    // because the history is not erased with the task.
    skipPending(taskID, now, deletedBeforeStart);
    std::erase_if(m_schedules.tasks, [&](const ScheduledTask& task) { return task.id == taskID; });
    m_schedules.lastScheduledFire.erase(taskID);
    QM_CO_CHECK(co_await persist());
    refreshNextDates(now);
    publish();
    restartLoop();
    co_return Result<void>{};
}

QCoro::Task<Result<TaskRun>> Scheduler::runNow(Uuid taskID)
{
    auto self = shared_from_this();
    auto gate = co_await m_gate.acquire();
    QM_CO_CHECK(requireReady());
    const auto& tasks = m_schedules.tasks;
    const auto found = std::find_if(tasks.begin(), tasks.end(), [&](const ScheduledTask& t) { return t.id == taskID; });
    if (found == tasks.end())
        co_return SchedulerError{SchedulerError::taskNotFound};
    const Instant now = m_clock->now();
    // A manual run ignores the enabled flag and leaves lastScheduledFire alone, so the regular
    // schedule does not shift. The copy returned is the run as it was enqueued: queued, or skipped
    // if the task already had an open run, even if it is launched below.
    TaskRun run = enqueue(*found, now, now);
    QM_CO_CHECK(co_await persist());
    QM_CO_CHECK(co_await launchPending());
    publish();
    co_return run;
}

QCoro::Task<Result<void>> Scheduler::handleWake(const date::time_zone* timeZone)
{
    auto self = shared_from_this();
    auto gate = co_await m_gate.acquire();
    QM_CO_CHECK(requireReady());
    // Null keeps the current zone. The loop is restarted afterwards because its sleep was aimed at
    // a date worked out before the wake.
    if (timeZone)
        m_timeZone = timeZone;
    QM_CO_CHECK(co_await processDue(m_clock->now()));
    restartLoop();
    co_return Result<void>{};
}

QCoro::Task<Result<void>> Scheduler::shutdown()
{
    auto self = shared_from_this();
    auto gate = co_await m_gate.acquire();
    if (m_stopped)
        co_return Result<void>{};
    m_stopped = true;
    cancelLoop();
    m_loop.reset();
    // A loop already waiting for the gate in tick() finds a foreign generation and ends.
    m_generation = Uuid::random();
    // The handles are kept here because m_active is emptied, which also tells complete() that
    // these runs are already dealt with.
    std::vector<std::shared_ptr<ActiveRun>> cancelledRuns;
    for (auto& [id, run] : m_active) {
        run->cancellation.cancel();
        cancelledRuns.push_back(run);
    }
    m_active.clear();
    // Queued runs leave the queue but keep their status in m_runs, so they are saved as open and
    // the next start() can take them up again.
    m_pending.clear();
    m_occupied.clear();
    const Instant now = m_clock->now();
    for (auto& run : m_runs) {
        if (run.status == TaskRun::Status::running) {
            run.status = TaskRun::Status::failed;
            run.finishedAt = now;
            run.error = terminatedBeforeFinish;
        }
    }
    m_nextDates.clear();
    std::optional<Error> saveError;
    // Before a successful load the records in memory are empty, and saving them would overwrite
    // the stored ones.
    if (m_started) {
        auto saved = co_await persist();
        if (!saved)
            saveError = saved.error();
    }
    // Has to follow the save, which needs the full tasks, and precede publish(), so that the last
    // state shown carries no tasks and no previews.
    clearDecryptedConfiguration();
    publish();
    gate.release();
    // Each run ends through complete(), which needs the gate and, now that the scheduler has
    // stopped, records nothing.
    for (const auto& run : cancelledRuns) {
        // The flag is tested before waiting, since a run may have ended while this loop was
        // waiting for another one.
        while (!run->ended)
            co_await run->endedWakeup.wait();
    }
    if (saveError)
        co_return *saveError;
    co_return Result<void>{};
}

void Scheduler::clearDecryptedConfiguration()
{
    m_schedules = StoredTasks{};
    for (auto& run : m_runs)
        run.preview.reset();
}

// ---- the run engine ----

Instant Scheduler::anchor(const ScheduledTask& task) const
{
    // The instant after which fires still count for a task: its last handled fire or the moment of
    // its last schedule change, else its creation.
    const auto found = m_schedules.lastScheduledFire.find(task.id);
    return found != m_schedules.lastScheduledFire.end() ? found->second : task.createdAt;
}

TaskRun* Scheduler::findRun(const Uuid& runID)
{
    const auto found = std::find_if(m_runs.begin(), m_runs.end(), [&](const TaskRun& run) { return run.id == runID; });
    return found != m_runs.end() ? &*found : nullptr;
}

QCoro::Task<Result<void>> Scheduler::processDue(Instant now)
{
    struct Due {
        const ScheduledTask* task;
        Instant fire;
    };
    std::vector<Due> due;
    for (const auto& task : m_schedules.tasks) {
        if (!task.enabled)
            continue;
        // Missed fires shrink to one run. With "0 * * * *", an anchor of 9:00 and a wake at 12:20,
        // the next fire is 10:00 and so due, while the most recent is 12:00; a single run is made
        // for 12:00, and 10:00 and 11:00 are passed over.
        const auto next = task.cron.nextFire(anchor(task), *m_timeZone);
        if (!next || *next > now)
            continue;
        const auto fire = task.cron.mostRecentFire(now, *m_timeZone);
        if (!fire)
            continue;
        due.push_back(Due{&task, *fire});
        // The new anchor and the claimed run reach the disk in the same saveTasks() call, so a
        // crash cannot keep one without the other.
        m_schedules.lastScheduledFire[task.id] = *fire;
    }
    // Identifiers compare byte by byte, which is the order of their upper-case text.
    std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        if (a.fire != b.fire)
            return a.fire < b.fire;
        return a.task->id < b.task->id;
    });
    for (const auto& item : due)
        enqueue(*item.task, item.fire, now);
    // Saved before launching, and also when nothing was due.
    QM_CO_CHECK(co_await persist());
    QM_CO_CHECK(co_await launchPending());
    refreshNextDates(now);
    publish();
    co_return Result<void>{};
}

TaskRun Scheduler::enqueue(const ScheduledTask& task, Instant scheduledFor, Instant now)
{
    TaskRun run;
    run.id = Uuid::random();
    run.taskID = task.id;
    run.scheduledFor = scheduledFor;
    run.startedAt = now;
    // m_occupied holds a task from queueing until its run ends or is withdrawn, so runs of one
    // task never overlap. A fire in that time is still recorded, as a skipped run.
    if (m_occupied.contains(task.id)) {
        run.status = TaskRun::Status::skipped;
        run.finishedAt = now;
        run.error = alreadyRunning;
    } else {
        run.status = TaskRun::Status::queued;
        m_occupied.insert(task.id);
        m_pending.push_back(Pending{task, run.id});
    }
    m_runs.push_back(run);
    return run;
}

void Scheduler::skipPending(const Uuid& taskID, Instant at, const std::string& message)
{
    std::unordered_set<Uuid> withdrawn;
    for (const auto& pending : m_pending) {
        if (pending.task.id == taskID)
            withdrawn.insert(pending.runID);
    }
    // With nothing queued, the task may still have a run in progress, and its mark in m_occupied
    // has to stay.
    if (withdrawn.empty())
        return;
    std::erase_if(m_pending, [&](const Pending& pending) { return withdrawn.contains(pending.runID); });
    m_occupied.erase(taskID);
    for (auto& run : m_runs) {
        if (withdrawn.contains(run.id)) {
            run.status = TaskRun::Status::skipped;
            run.finishedAt = at;
            run.error = message;
        }
    }
}

QCoro::Task<Result<void>> Scheduler::launchPending()
{
    if (m_stopped || m_failure)
        co_return Result<void>{};
    // Runs leave the queue in order of arrival. Whatever does not fit waits until complete() frees
    // a place and calls this again.
    while (m_active.size() < maxActiveRuns && !m_pending.empty()) {
        Pending entry = std::move(m_pending.front());
        m_pending.pop_front();
        TaskRun* run = findRun(entry.runID);
        if (!run)
            continue;
        // The pointer leads into m_runs and must not be used after persist(), which assigns that
        // vector anew.
        run->status = TaskRun::Status::running;
        run->startedAt = m_clock->now();
        // On disk as running before it executes.
        QM_CO_CHECK(co_await persist());
        auto handle = std::make_shared<ActiveRun>();
        // Entered before execute() is called, because complete() ignores a run that has no entry
        // here.
        m_active.emplace(entry.runID, handle);
        // Detached: it does not keep the scheduler alive and comes back through complete().
        execute(std::move(entry), m_contextProvider, m_store->context(), m_runner, m_notifier, std::move(handle));
    }
    co_return Result<void>{};
}

QCoro::Task<Result<TaskRunOutcome>> Scheduler::attempt(const Pending& pending, const ContextProvider& contextProvider,
                                                       const std::optional<LocalAccountContext>& storeContext,
                                                       ScheduledTaskRunner& runner, CancellationToken cancellation)
{
    ScheduledTaskContext context;
    if (contextProvider) {
        auto made = co_await contextProvider(pending.task, cancellation);
        if (!made)
            co_return made.error();
        context = std::move(*made);
    } else {
        context.account = storeContext;
    }
    // A provider's context must be for the account that owns the store. Without a provider the two
    // are equal by construction.
    if (context.account != storeContext)
        co_return LocalPrivacyError{LocalPrivacyError::invalidContext};
    // Without a provider the context has no project, so a task that names one is refused here and
    // the runner is not called.
    if (pending.task.projectID && (!context.project || context.project->projectID != *pending.task.projectID))
        co_return SchedulerError{SchedulerError::projectContextUnavailable};
    // Building the context can take time; a run cancelled meanwhile ends before the runner starts.
    if (cancellation.isCancelled())
        co_return CancellationError{};
    co_return co_await runner.run(pending.task, std::move(context), cancellation);
}

QCoro::Task<void> Scheduler::execute(Pending pending, ContextProvider contextProvider,
                                     std::optional<LocalAccountContext> storeContext,
                                     std::shared_ptr<ScheduledTaskRunner> runner,
                                     std::shared_ptr<TaskNotifier> notifier, std::shared_ptr<ActiveRun> handle)
{
    // However the run ends, shutdown() stops waiting for it.
    const auto ended = qScopeGuard([handle] {
        handle->ended = true;
        handle->endedWakeup.notify();
    });
    auto result = co_await attempt(pending, contextProvider, storeContext, *runner, handle->cancellation.token());
    auto self = shared_from_this();
    auto finished = co_await complete(pending, std::move(result), handle);
    // Released first, so that a slow notification does not keep the scheduler alive.
    self.reset();
    // There is no finished run to announce when the scheduler had stopped or the result could not
    // be saved.
    if (finished && pending.task.notify && notifier)
        co_await notifier->notify(pending.task, *finished);
}

QCoro::Task<std::optional<TaskRun>> Scheduler::complete(Pending pending, Result<TaskRunOutcome> result,
                                                        std::shared_ptr<ActiveRun> handle)
{
    auto self = shared_from_this();
    auto gate = co_await m_gate.acquire();
    // shutdown() has already recorded the run as failed.
    if (m_stopped)
        co_return std::nullopt;
    const auto active = m_active.find(pending.runID);
    if (active == m_active.end())
        co_return std::nullopt;
    m_active.erase(active);
    TaskRun* run = findRun(pending.runID);
    if (!run)
        co_return std::nullopt;
    // Frees the task, so its next fire is queued and not skipped.
    m_occupied.erase(pending.task.id);
    run->finishedAt = m_clock->now();
    if (result) {
        run->status = TaskRun::Status::succeeded;
        run->chatID = result->chatID();
        run->preview = result->preview();
    } else {
        run->status = TaskRun::Status::failed;
        run->error = failureMessage(result.error(), handle->cancellation.isCancelled());
    }
    // Copied now because persist() replaces m_runs and leaves the pointer dangling.
    const TaskRun finished = *run;
    if (!co_await persist())
        co_return std::nullopt;
    if (!co_await launchPending())
        co_return std::nullopt;
    publish();
    co_return finished;
}

// Writes the task record, then the history, then the task record again if claims can be dropped.
// If A has just finished and B is queued, the first write claims A and B, the history follows, and
// the last write claims only B. After a crash between the first two, start() finds A still open in
// the history and takes the finished copy from the claims.
QCoro::Task<Result<void>> Scheduler::persist()
{
    // Trimming assigns a new vector, so pointers and references to runs taken before this call are
    // no longer valid.
    m_runs = TaskStore::trim(m_runs);
    std::unordered_set<Uuid> claimedBefore;
    for (const auto& run : m_schedules.claimedRuns)
        claimedBefore.insert(run.id);
    std::vector<TaskRun> open;
    std::vector<TaskRun> claimed;
    for (const auto& run : m_runs) {
        const bool pending = isPending(run.status);
        if (pending)
            open.push_back(run);
        if (pending || claimedBefore.contains(run.id))
            claimed.push_back(run);
    }
    // A run that has just finished stays claimed in the task record until the history that shows
    // it finished is on disk.
    m_schedules.claimedRuns = std::move(claimed);
    if (auto saved = co_await m_store->saveTasks(m_schedules); !saved)
        co_return pause(saved.error());
    if (auto saved = co_await m_store->saveRuns(m_runs); !saved)
        co_return pause(saved.error());
    // When no claimed run has finished since the last save, both lists are equal and the third
    // write is left out.
    if (m_schedules.claimedRuns != open) {
        m_schedules.claimedRuns = std::move(open);
        if (auto saved = co_await m_store->saveTasks(m_schedules); !saved)
            co_return pause(saved.error());
    }
    co_return Result<void>{};
}

// Records the failure, which makes requireReady() and tick() refuse from then on, and hands the
// error back for the caller to return. Runs in progress are not cancelled. start() clears the
// failure only while m_started is still unset.
Error Scheduler::pause(const Error& error)
{
    m_failure = error.description();
    cancelLoop();
    m_nextDates.clear();
    publish();
    return error;
}

void Scheduler::refreshNextDates(Instant now)
{
    m_nextDates.clear();
    for (const auto& task : m_schedules.tasks) {
        if (!task.enabled)
            continue;
        // The later of the two counts. If the clock was set back to 11:55 after the 12:00 fire was
        // handled, the search still starts at 12:00, so that fire is not announced a second time.
        const auto next = task.cron.nextFire(std::max(anchor(task), now), *m_timeZone);
        if (next)
            m_nextDates.emplace(task.id, *next);
    }
}

void Scheduler::cancelLoop()
{
    if (m_loop)
        m_loop->cancel();
}

// Replaces the loop after a change to the dates. Callers hold the gate, so the new loop's first
// tick() waits until they are done. Cancelling ends an old loop that is asleep, and the new
// generation stops one that is already inside tick().
void Scheduler::restartLoop()
{
    cancelLoop();
    m_loop.emplace();
    m_generation = Uuid::random();
    runLoop(m_clock, m_generation, m_loop->token());
}

QCoro::Task<void> Scheduler::runLoop(std::shared_ptr<SchedulerClock> clock, Uuid generation,
                                     CancellationToken cancellation)
{
    // The token is tested before this object is used again after a sleep; the destructor cancels
    // it. The clock is a parameter, so the sleep itself needs nothing from the scheduler.
    while (!cancellation.isCancelled()) {
        std::optional<Instant> target;
        {
            const auto self = shared_from_this();
            target = co_await tick(generation);
        } // never kept alive by a sleeping loop
        if (!target)
            co_return;
        if (!co_await clock->sleepUntil(*target, cancellation))
            co_return;
    }
}

QCoro::Task<std::optional<Instant>> Scheduler::tick(Uuid generation)
{
    auto gate = co_await m_gate.acquire();
    // Tested only once the gate is held, since a restart, shutdown or failed save may have
    // happened while waiting for it.
    if (generation != m_generation || m_stopped || m_failure)
        co_return std::nullopt;
    // The user's zone may have changed without a signal reaching us.
    if (const auto* zone = m_clock->timeZone(); zone && zone != m_clockZone) {
        // The comparison is with the clock's last known zone, not with m_timeZone. A different
        // zone passed to create() therefore stays in force until the clock's own zone changes.
        m_clockZone = zone;
        m_timeZone = zone;
    }
    const Instant now = m_clock->now();
    if (!co_await processDue(now))
        co_return std::nullopt;
    // The sleep is capped at maxSleep even when no task has a next date, so the clock and the zone
    // are looked at again regularly. The dates were refreshed by processDue() and lie after now,
    // so the loop does not spin.
    Instant target = now + std::chrono::duration_cast<Instant::duration>(maxSleep);
    for (const auto& [id, next] : m_nextDates)
        target = std::min(target, next);
    co_return target;
}

} // namespace qm
