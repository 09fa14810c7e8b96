// One wake-up of the scheduler with a full account: 100 tasks and their 5,000 runs of history. Every
// wake-up writes both records, so its cost is the history's size, never more: with every task due
// at every wake-up (the adversarial shape, "* * * * *", each due run skipped as already running and
// the history trimmed back) it must stay within twice the cost of a wake-up where nothing is due.
// The goal: a wake-up of a full account under 50 ms of CPU time (about 20 ms measured).

#include "QuillmereKit/Scheduling/Scheduler.h"

#include "Scheduling/SchedulerTesting.h"
#include "common/AwaitTask.h"
#include "common/ManualSchedulerClock.h"

#include "BenchApplication.h"

#include <benchmark/benchmark.h>

namespace {

using qm::bench::ensureApplication;

void BM_SchedulerWakeUp(benchmark::State& state)
{
    ensureApplication();
    const bool everyTaskDue = state.range(0) != 0;
    const qm::Instant start = qm::test::utc(2026, 5, 4, 9);
    auto files = std::make_shared<qm::test::RecordFiles>();
    qm::StoredTasks stored;
    std::vector<qm::TaskRun> history;
    for (int t = 0; t < 100; ++t) {
        qm::ScheduledTask task{.id = qm::Uuid::random(), .name = "Task " + std::to_string(t),
                               .prompt = std::string(2000, 'p'), .agentID = {}, .model = std::string("dev/echo"),
                               .projectID = {},
                               .cron = *qm::CronExpression::parse(everyTaskDue ? "* * * * *" : "0 0 1 1 *"),
                               .enabled = true, .notify = false, .createdAt = start - std::chrono::hours(1)};
        for (int r = 0; r < 50; ++r) {
            qm::TaskRun run;
            run.id = qm::Uuid::random();
            run.taskID = task.id;
            run.scheduledFor = start - std::chrono::minutes(r + 1);
            run.startedAt = run.scheduledFor;
            run.finishedAt = run.scheduledFor;
            run.status = qm::TaskRun::Status::succeeded;
            run.chatID = qm::Uuid::random();
            history.push_back(run);
        }
        stored.lastScheduledFire[task.id] = start - std::chrono::minutes(1);
        stored.tasks.push_back(std::move(task));
    }
    files->tasks = stored.toJson();
    files->runs = qm::runsToJson(history);

    auto store = std::make_shared<qm::test::RecordFileStore>(files);
    auto runner = std::make_shared<qm::test::HeldRunner>(); // runs never end: due tasks stay occupied
    auto clock = std::make_shared<qm::test::ManualSchedulerClock>(start, date::locate_zone("UTC"));
    auto scheduler = qm::Scheduler::create(store, runner, clock, nullptr, nullptr, {});
    if (!qm::test::awaitTask(scheduler->start())->ok()) {
        state.SkipWithError("the scheduler did not start");
        return;
    }
    qm::Instant now = start;
    for (auto _ : state) {
        now += std::chrono::minutes(1);
        clock->set(now, false);
        if (!qm::test::awaitTask(scheduler->handleWake(nullptr))->ok()) {
            state.SkipWithError("a wake-up failed");
            break;
        }
    }
    state.counters["runs"] = double(scheduler->state()->runs.size());
    (void)qm::test::awaitTask(scheduler->shutdown());
}
BENCHMARK(BM_SchedulerWakeUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
