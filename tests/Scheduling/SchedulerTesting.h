#pragma once

#include "QuillmereKit/Async/Sleep.h"
#include "QuillmereKit/Async/Wakeup.h"
#include "QuillmereKit/Scheduling/ScheduleStore.h"
#include "QuillmereKit/Scheduling/ScheduledTaskContext.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <date/tz.h>

#include <memory>
#include <optional>
#include <vector>

namespace qm::test {

// The two records as they lie on disk, in their JSON form: the preview never survives, as in the
// encrypted store.
struct RecordFiles {
    std::optional<Json> tasks;
    std::optional<Json> runs;
};

// A schedule store over record files held in memory. Each operation waits for the event loop once,
// as a store on its own thread does. After `writesAllowed` writes every further write fails and
// changes nothing, which is what a process that died after that write leaves on disk.
class RecordFileStore : public ScheduleStore {
public:
    explicit RecordFileStore(std::shared_ptr<RecordFiles> files, std::optional<LocalAccountContext> context = {})
        : m_files(std::move(files)), m_context(std::move(context))
    {
    }

    std::optional<std::size_t> writesAllowed;
    std::size_t writes = 0;
    std::size_t refusedWrites = 0;

    const std::optional<LocalAccountContext>& context() const override { return m_context; }

    QCoro::Task<Result<TaskStoreSnapshot>> load() override
    {
        auto files = m_files;
        (void)co_await sleepFor(std::chrono::milliseconds(0));
        TaskStoreSnapshot snapshot;
        if (files->tasks) {
            auto tasks = StoredTasks::fromJson(*files->tasks);
            if (!tasks)
                co_return tasks.error();
            snapshot.schedules = std::move(*tasks);
        }
        if (files->runs) {
            auto runs = runsFromJson(*files->runs);
            if (!runs)
                co_return runs.error();
            snapshot.runs = TaskStore::trim(*runs);
        }
        co_return snapshot;
    }

    QCoro::Task<Result<void>> saveTasks(StoredTasks stored) override
    {
        auto files = m_files;
        (void)co_await sleepFor(std::chrono::milliseconds(0));
        QM_CO_CHECK(TaskStore::validate(stored));
        if (!allowWrite())
            co_return LocalPrivacyError{LocalPrivacyError::unavailable};
        files->tasks = stored.toJson();
        co_return Result<void>{};
    }

    QCoro::Task<Result<void>> saveRuns(std::vector<TaskRun> runs) override
    {
        auto files = m_files;
        (void)co_await sleepFor(std::chrono::milliseconds(0));
        if (!allowWrite())
            co_return LocalPrivacyError{LocalPrivacyError::unavailable};
        files->runs = runsToJson(TaskStore::trim(runs));
        co_return Result<void>{};
    }

private:
    bool allowWrite()
    {
        if (writesAllowed && writes >= *writesAllowed) {
            ++refusedWrites;
            return false;
        }
        ++writes;
        return true;
    }

    std::shared_ptr<RecordFiles> m_files;
    std::optional<LocalAccountContext> m_context;
};

// Another schedule store with a crash point: after `writesAllowed` writes every further write fails
// and reaches nothing, which is what a process that died after that write leaves on disk.
class CrashingStore : public ScheduleStore {
public:
    explicit CrashingStore(std::shared_ptr<ScheduleStore> inner) : m_inner(std::move(inner)) {}

    std::optional<std::size_t> writesAllowed;
    std::size_t writes = 0;

    const std::optional<LocalAccountContext>& context() const override { return m_inner->context(); }
    QCoro::Task<Result<TaskStoreSnapshot>> load() override { return m_inner->load(); }

    QCoro::Task<Result<void>> saveTasks(StoredTasks stored) override
    {
        if (!allowWrite())
            return refused();
        return m_inner->saveTasks(std::move(stored));
    }

    QCoro::Task<Result<void>> saveRuns(std::vector<TaskRun> runs) override
    {
        if (!allowWrite())
            return refused();
        return m_inner->saveRuns(std::move(runs));
    }

private:
    bool allowWrite()
    {
        if (writesAllowed && writes >= *writesAllowed)
            return false;
        ++writes;
        return true;
    }

    static QCoro::Task<Result<void>> refused()
    {
        (void)co_await sleepFor(std::chrono::milliseconds(0));
        co_return LocalPrivacyError{LocalPrivacyError::unavailable};
    }

    std::shared_ptr<ScheduleStore> m_inner;
};

// Waits, on the event loop, until `done` holds; false after a generous guard. The loop sleeps until an
// event comes: given a time limit, processEvents drops WaitForMoreEvents and returns at once, which
// made this wait spin a core. The ticks wake it to look at the guard.
template <class Predicate>
bool waitFor(Predicate done)
{
    QDeadlineTimer guard(120000);
    QTimer tick;
    tick.start(50);
    while (!done()) {
        if (guard.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A runner whose runs wait until the test answers them, or that answers every run at once.
class HeldRunner : public ScheduledTaskRunner {
public:
    struct Call {
        Call(ScheduledTask task, ScheduledTaskContext context) : task(std::move(task)), context(std::move(context)) {}
        ScheduledTask task;
        ScheduledTaskContext context;
        std::optional<Result<TaskRunOutcome>> answer;
        bool cancelled = false;
        bool ended = false;
        Wakeup wakeup;

        void succeed(std::string preview = "Done.")
        {
            answer.emplace(TaskRunOutcome(Uuid::random(), preview));
            wakeup.notify();
        }
        void fail(Error error)
        {
            answer.emplace(std::move(error));
            wakeup.notify();
        }
    };

    bool answerAtOnce = false;
    std::vector<std::shared_ptr<Call>> calls;

    QCoro::Task<Result<TaskRunOutcome>> run(ScheduledTask task, CancellationToken cancellation) override
    {
        // Named: g++ 12 destroys an aggregate made inside a co_await operand twice.
        ScheduledTaskContext context;
        co_return co_await run(std::move(task), std::move(context), std::move(cancellation));
    }

    QCoro::Task<Result<TaskRunOutcome>> run(ScheduledTask task, ScheduledTaskContext context,
                                            CancellationToken cancellation) override
    {
        auto call = std::make_shared<Call>(std::move(task), std::move(context));
        calls.push_back(call);
        if (answerAtOnce)
            call->succeed("Answered at once.");
        auto registration = call->wakeup.notifyOn(cancellation);
        while (!call->answer && !cancellation.isCancelled())
            co_await call->wakeup.wait();
        registration.reset();
        call->ended = true;
        if (!call->answer) {
            call->cancelled = true;
            co_return CancellationError{};
        }
        co_return *call->answer;
    }
};

// An enabled task on `cron`, without notifications.
inline ScheduledTask makeTask(const char* cron, Instant createdAt, std::string name = "Task")
{
    return ScheduledTask{.id = Uuid::random(), .name = std::move(name), .prompt = "Write the report.",
                         .agentID = {}, .model = std::string("model-a"), .projectID = {},
                         .cron = *CronExpression::parse(cron), .enabled = true, .notify = false,
                         .createdAt = createdAt};
}

inline Instant utc(int year, unsigned month, unsigned day, int hour, int minute = 0)
{
    using namespace std::chrono;
    return time_point_cast<microseconds>(date::sys_days{date::year{year} / date::month{month} / date::day{day}}
                                         + hours(hour) + minutes(minute));
}

inline const date::time_zone* zone(const char* name)
{
    return date::locate_zone(name);
}

} // namespace qm::test
