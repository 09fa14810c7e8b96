// The scheduler's catch-up, queue, records and lifecycle, driven by a clock the test moves by hand.
#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"

#include "SchedulerTesting.h"
#include "common/AwaitTask.h"
#include "common/ManualSchedulerClock.h"

#include <QTest>

using namespace qm;
using namespace std::chrono_literals;
using test::makeTask;
using test::utc;

namespace {

// Sorting by due time makes the result independent of the order in the state. The sort is not
// stable, so two runs due at the same instant may come out either way round; a test with such a
// pair has to pick by status or move the clock between them.
std::vector<TaskRun> runsOf(const SchedulerState& state, const Uuid& taskID)
{
    std::vector<TaskRun> runs;
    for (const auto& run : state.runs) {
        if (run.taskID == taskID)
            runs.push_back(run);
    }
    std::sort(runs.begin(), runs.end(), [](const TaskRun& a, const TaskRun& b) { return a.scheduledFor < b.scheduledFor; });
    return runs;
}

// Lists the times the runs were due, not when they started. A 13:00 fire caught up at 13:25
// appears here as 13:00.
std::vector<Instant> firesOf(const SchedulerState& state, const Uuid& taskID)
{
    std::vector<Instant> fires;
    for (const auto& run : runsOf(state, taskID))
        fires.push_back(run.scheduledFor);
    return fires;
}

// Everything one scheduler needs, over record files that outlive it.
struct Rig {
    // Held apart from the store so that a test can put records in place before start and read what
    // was written after shutdown.
    std::shared_ptr<test::RecordFiles> files = std::make_shared<test::RecordFiles>();
    // Counts its writes and can be told to refuse further ones, which the test of a failed write
    // relies on.
    std::shared_ptr<test::RecordFileStore> store;
    std::shared_ptr<test::HeldRunner> runner = std::make_shared<test::HeldRunner>();
    std::shared_ptr<test::ManualSchedulerClock> clock;
    std::shared_ptr<Scheduler> scheduler;

    // The scheduler is created but not started, so a test can still fill the record files. The
    // store is built from files, which must stay declared before it because members are
    // initialised in order of declaration.
    Rig(Instant now, const date::time_zone* zone, bool answerAtOnce = true)
        : store(std::make_shared<test::RecordFileStore>(files))
        , clock(std::make_shared<test::ManualSchedulerClock>(now, zone))
    {
        // When false, each call stays open until the test ends it through calls, which lets a test
        // look at running and queued tasks for as long as it needs.
        runner->answerAtOnce = answerAtOnce;
        scheduler = Scheduler::create(store, runner, clock, nullptr, nullptr, {});
    }

    const SchedulerState& state() const { return *scheduler->state(); }

    // A sleeping loop alone is not enough. Just after the clock jumps, the loop may still hold its
    // old deadline, say 10:51 while the clock reads 13:25, and has not yet looked at the new time.
    // Only a deadline later than now shows that it has caught up and gone back to sleep.
    bool idle() const
    {
        const auto sleeping = clock->sleepingUntil();
        const auto& now = state();
        return sleeping && *sleeping > clock->now() && now.runningTaskIDs.empty() && now.queuedTaskIDs.empty();
    }
};

using test::waitFor;

// Lets time pass up to `end`: each time the scheduler sleeps (with nothing running), the clock
// moves to the date it sleeps until, or by `step` when one is given (a machine that wakes late).
bool runClockTo(Rig& rig, Instant end, std::chrono::minutes step = 0min)
{
    for (;;) {
        // Gives up when the scheduler does not settle. A run held open by the runner keeps idle
        // false, so this function suits rigs whose runner answers at once.
        if (!waitFor([&] { return rig.idle(); }))
            return false;
        const Instant now = rig.clock->now();
        if (now >= end)
            return true;
        // The deadline exists and lies after now, because idle has just checked both. That is also
        // why every round moves the clock forward and the loop ends.
        const Instant next = step > 0min ? now + step : *rig.clock->sleepingUntil();
        // The last move is cut short at end, so the clock never passes it: from 14:35 in steps of
        // 30 minutes towards 14:59 it stops at 14:59.
        rig.clock->set(std::min(next, end));
    }
}

} // namespace

// Each slot builds its own Rig, so no clock, record or runner carries over from one test to the
// next.
class tst_Scheduler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stateBeforeStartAndAfterAFailedLoad()
    {
        Rig rig(utc(2026, 5, 4, 10), test::zone("UTC"));
        QCOMPARE(rig.state(), SchedulerState{});
        // An edit before start is refused, since the stored tasks have not been read yet.
        const auto early = test::awaitTask(rig.scheduler->upsert(makeTask("0 * * * *", utc(2026, 5, 4, 10))));
        QCOMPARE(early->error().as<SchedulerError>()->kind, SchedulerError::notStarted);

        // The text is valid JSON, but a number stands where the list of tasks belongs, so it is
        // the decoding of the record that fails.
        rig.files->tasks = Json::parse(R"({"tasks": 3})");
        const auto failed = test::awaitTask(rig.scheduler->start());
        QVERIFY(!failed->ok());
        QVERIFY(rig.state().tasks.empty());
        // The caller and the published state report the same failure.
        QCOMPARE(rig.state().error, std::optional(failed->error().description()));

        // The load is tried again, and works once the record reads.
        rig.files->tasks.reset();
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QCOMPARE(rig.state().error, std::nullopt);
        // Starting a scheduler that already runs succeeds.
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // Three days asleep give one run, for the latest hour; a minute later nothing more.
    void threeDaySleepGivesOneCatchUpRun()
    {
        // Berlin is two whole hours ahead of UTC in May, so hourly fires fall on whole hours in
        // UTC too and the first one after creation is 11:00.
        const Instant created = utc(2026, 5, 4, 10, 20);
        Rig rig(created, test::zone("Europe/Berlin"));
        const auto task = makeTask("0 * * * *", created);
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        // Half an hour passes without reaching 11:00, so any run seen after the jump belongs to
        // the sleep.
        QVERIFY(runClockTo(rig, utc(2026, 5, 4, 10, 50)));
        QVERIFY(rig.state().runs.empty());

        // The clock jumps without waking the loop, and the signal on the next line is what makes
        // the scheduler look again, as after a real sleep.
        rig.clock->set(utc(2026, 5, 7, 13, 25), false);
        Q_EMIT rig.clock->woke();
        QVERIFY(waitFor([&] { return rig.state().runs.size() == 1 && rig.idle(); }));
        // From 11:00 on the 4th to 13:00 on the 7th, 75 fires went by. Only the last one is
        // recorded, and the others leave no skipped runs behind.
        QCOMPARE(firesOf(rig.state(), task.id), std::vector{utc(2026, 5, 7, 13)});
        QCOMPARE(rig.state().runs[0].status, TaskRun::Status::succeeded);
        // The next date is counted on from the fire just caught up.
        QCOMPARE(rig.state().nextRunDates.at(task.id), utc(2026, 5, 7, 14));

        // Another wake-up within the same hour must not find the 13:00 fire due again.
        QVERIFY(runClockTo(rig, utc(2026, 5, 7, 13, 26)));
        QCOMPARE(rig.state().runs.size(), std::size_t(1));
        QCOMPARE(rig.runner->calls.size(), std::size_t(1));
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // The from column is both the creation time of the task and the start of the clock. The steps
    // make the clock wake after a fire and not on it: 20 minutes from 04:30 gives 04:50 and then
    // 05:10, where the 05:00 fire is found. No step spans two fires, so catching up never merges
    // any.
    void daylightSavingChanges_data()
    {
        QTest::addColumn<QString>("cron");
        QTest::addColumn<Instant>("from");
        QTest::addColumn<Instant>("to");
        QTest::addColumn<int>("stepMinutes");
        QTest::addColumn<std::vector<Instant>>("fires");
        // New York: 2026-03-08 02:00 EST becomes 03:00 EDT; 2026-11-01 02:00 EDT becomes 01:00 EST.
        QTest::addRow("hourly, clocks go forward") << "0 * * * *" << utc(2026, 3, 8, 4, 30) << utc(2026, 3, 8, 8, 30) << 20
            << std::vector{utc(2026, 3, 8, 5), utc(2026, 3, 8, 6), utc(2026, 3, 8, 7), utc(2026, 3, 8, 8)};
        // 05:00 UTC is 01:00 EDT and 06:00 UTC is 01:00 again, now EST. The second one is left
        // out, and 07:00 UTC, which is 02:00 EST, fires as usual.
        QTest::addRow("hourly, clocks go back: the repeated hour once") << "0 * * * *" << utc(2026, 11, 1, 3, 30)
            << utc(2026, 11, 1, 8, 30) << 20
            << std::vector{utc(2026, 11, 1, 4), utc(2026, 11, 1, 5), utc(2026, 11, 1, 7), utc(2026, 11, 1, 8)};
        // The clock starts at 07:00 EST on the 7th, after that day's 02:30. On the 8th there is no
        // 02:30, so the first fire is on the 9th, at 02:30 EDT or 06:30 UTC.
        QTest::addRow("02:30 daily: the skipped day has none") << "30 2 * * *" << utc(2026, 3, 7, 12)
            << utc(2026, 3, 9, 12) << 60 << std::vector{utc(2026, 3, 9, 6, 30)};
        // On 1 November 01:30 EDT is 05:30 UTC, and the repeat at 06:30 UTC gives nothing. A day
        // later 01:30 EST is 06:30 UTC, so the two fires lie 25 hours apart.
        QTest::addRow("01:30 daily: the repeated time fires once, at its first") << "30 1 * * *"
            << utc(2026, 10, 31, 12) << utc(2026, 11, 2, 12) << 60
            << std::vector{utc(2026, 11, 1, 5, 30), utc(2026, 11, 2, 6, 30)};
    }
    void daylightSavingChanges()
    {
        QFETCH(QString, cron);
        QFETCH(Instant, from);
        QFETCH(Instant, to);
        QFETCH(int, stepMinutes);
        QFETCH(std::vector<Instant>, fires);
        Rig rig(from, test::zone("America/New_York"));
        const auto task = makeTask(cron.toLatin1().constData(), from);
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        QVERIFY(runClockTo(rig, to, std::chrono::minutes(stepMinutes)));
        // The whole list is compared, so an extra fire fails the row just as a missing one does.
        QCOMPARE(firesOf(rig.state(), task.id), fires);
        for (const auto& run : rig.state().runs)
            QCOMPARE(run.status, TaskRun::Status::succeeded);
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // Forward: one catch-up run. Back: the hours lived again give nothing until the wall clock
    // passes the last fire accounted for.
    void wallClockJumps()
    {
        const Instant created = utc(2026, 5, 4, 10, 5);
        Rig rig(created, test::zone("UTC"));
        const auto task = makeTask("0 * * * *", created);
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        QVERIFY(waitFor([&] { return rig.idle(); }));

        // The jump passes 11:00, 12:00, 13:00 and 14:00, and only the last of them gets a run.
        rig.clock->set(utc(2026, 5, 4, 14, 5), false);
        Q_EMIT rig.clock->woke();
        QVERIFY(waitFor([&] { return rig.state().runs.size() == 1 && rig.idle(); }));
        QCOMPARE(firesOf(rig.state(), task.id), std::vector{utc(2026, 5, 4, 14)});

        rig.clock->set(utc(2026, 5, 4, 9, 5), false);
        Q_EMIT rig.clock->woke();
        // Time runs from 09:05 to 14:59 again and passes five whole hours, 10:00 to 14:00. None is
        // later than the 14:00 fire already accounted for, so the count stays at one.
        QVERIFY(runClockTo(rig, utc(2026, 5, 4, 14, 59), 30min));
        QCOMPARE(rig.state().runs.size(), std::size_t(1));
        // 15:00 is the first fire after 14:00, and with it the normal rhythm returns.
        QVERIFY(runClockTo(rig, utc(2026, 5, 4, 15, 30)));
        QCOMPARE(firesOf(rig.state(), task.id), (std::vector{utc(2026, 5, 4, 14), utc(2026, 5, 4, 15)}));
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    void timeZoneChange_data()
    {
        // Chooses how the scheduler learns of the new zone. Both ways must end in the same runs.
        QTest::addColumn<bool>("announced");
        QTest::addRow("announced by the desktop") << true;
        QTest::addRow("noticed on the next wake-up") << false;
    }
    // A 09:00 task made in Berlin (07:00 UTC in summer); at 06:30 UTC the user moves to Moscow,
    // where 09:00 was 06:00 UTC: that fire runs at once, and Berlin's 09:00 never does.
    void timeZoneChange()
    {
        QFETCH(bool, announced);
        // 05:00 UTC is 07:00 in Berlin, so that day's 09:00 is still to come.
        const Instant created = utc(2026, 6, 1, 5);
        Rig rig(created, test::zone("Europe/Berlin"));
        const auto task = makeTask("0 9 * * *", created);
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        QVERIFY(waitFor([&] { return rig.idle(); }));
        QCOMPARE(rig.state().nextRunDates.at(task.id), utc(2026, 6, 1, 7));

        if (announced) {
            rig.clock->set(utc(2026, 6, 1, 6, 30), false); // the timer loop sleeps on
            // Passing true announces the change. The sleeping loop was not woken by the clock, so
            // this announcement has to bring on the new calculation.
            rig.clock->setZone(test::zone("Europe/Moscow"), true);
        } else {
            // The zone changes first and silently, so that the wake-up caused by moving the clock
            // already finds Moscow in place.
            rig.clock->setZone(test::zone("Europe/Moscow"), false);
            rig.clock->set(utc(2026, 6, 1, 6, 30));
        }
        QVERIFY(waitFor([&] { return rig.state().runs.size() == 1 && rig.idle(); }));
        // 06:00 UTC lies after the creation at 05:00 and before the present 06:30, so in the new
        // zone it counts as a missed fire and is caught up.
        QCOMPARE(firesOf(rig.state(), task.id), std::vector{utc(2026, 6, 1, 6)});
        QCOMPARE(rig.state().nextRunDates.at(task.id), utc(2026, 6, 2, 6));
        // Runs past 07:00 UTC, when the task would have fired in Berlin, to show that the old date
        // was dropped.
        QVERIFY(runClockTo(rig, utc(2026, 6, 1, 8), 30min));
        QCOMPARE(rig.state().runs.size(), std::size_t(1));
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // No fire before the anchor is caught up: a 09:00 task made at 09:30 first runs the next day.
    void noCatchUpBeforeTheAnchor()
    {
        Rig rig(utc(2026, 5, 4, 9, 30), test::zone("UTC"));
        const auto task = makeTask("0 9 * * *", utc(2026, 5, 4, 9, 30));
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        // 09:00 on the 4th lies half an hour before the task was made, so the first date is a day
        // later.
        QCOMPARE(rig.state().nextRunDates.at(task.id), utc(2026, 5, 5, 9));
        // Steps of an hour from 09:30 wake at 08:30 and 09:30 the next day, so the 09:00 fire is
        // found half an hour late and still recorded as due at 09:00.
        QVERIFY(runClockTo(rig, utc(2026, 5, 5, 9, 30), 60min));
        QCOMPARE(firesOf(rig.state(), task.id), std::vector{utc(2026, 5, 5, 9)});
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // Three runs due at once: two start, in identifier order, and the third when one ends. A task
    // due again while its run is open gets a skipped run; the sleep never passes a minute.
    void queueOrderAndTheTwoPlaces()
    {
        const Instant created = utc(2026, 5, 4, 9, 30);
        // The runner holds its calls open, so the two places stay taken until the test frees one.
        Rig rig(created, test::zone("UTC"), false);
        std::vector<ScheduledTask> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.push_back(makeTask("0 10 * * *", created, "Task " + std::to_string(i)));
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        for (const auto& task : tasks)
            QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        // The next fire is at 10:00, yet the loop sleeps only until 09:31.
        QVERIFY(waitFor([&] { return rig.clock->sleepingUntil() == utc(2026, 5, 4, 9, 31); }));

        // One jump to 10:00 makes all three tasks due in the same pass, so the order in which they
        // were added cannot decide who starts.
        rig.clock->set(utc(2026, 5, 4, 10, 0));
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 2 && rig.state().queuedTaskIDs.size() == 1; }));
        // Sorted here by identifier because the checks below expect the two lowest to start and
        // the highest to wait.
        std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        QCOMPARE(rig.runner->calls[0]->task.id, tasks[0].id);
        QCOMPARE(rig.runner->calls[1]->task.id, tasks[1].id);
        QCOMPARE(rig.state().queuedTaskIDs, std::set{tasks[2].id});
        QCOMPARE(rig.state().runningTaskIDs, (std::set{tasks[0].id, tasks[1].id}));

        // The third task is only waiting, not running, but its queued run already counts as open.
        // The call itself succeeds and returns the skipped run in place of an error.
        const auto skipped = test::awaitTask(rig.scheduler->runNow(tasks[2].id));
        QCOMPARE((*skipped)->status, TaskRun::Status::skipped);
        QCOMPARE((*skipped)->error, std::optional<std::string>("This task is already running."));
        // A skipped run never executes, so it starts and finishes at the same moment.
        QCOMPARE((*skipped)->startedAt, *(*skipped)->finishedAt);

        // Ending one call, even with a failure, frees its place, and the waiting task takes it
        // without any move of the clock.
        rig.runner->calls[1]->fail(TaskRunnerError{TaskRunnerError::insufficientCredits});
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 3; }));
        QCOMPARE(rig.runner->calls[2]->task.id, tasks[2].id);
        QVERIFY(rig.state().queuedTaskIDs.empty());
        const auto failed = runsOf(rig.state(), tasks[1].id);
        QCOMPARE(failed.size(), std::size_t(1));
        QCOMPARE(failed[0].status, TaskRun::Status::failed);
        // A TaskRunnerError is recorded with a message that tells the user what to do.
        QCOMPARE(failed[0].error, std::optional<std::string>("Add credits to run this task."));

        rig.runner->calls[0]->succeed("The report.");
        // An error of another type is recorded with a general sentence, checked below, and its own
        // text does not reach the history.
        rig.runner->calls[2]->fail(DecodingError{"an answer that makes no sense"});
        QVERIFY(waitFor([&] { return rig.state().runningTaskIDs.empty(); }));
        QCOMPARE(runsOf(rig.state(), tasks[0].id)[0].preview, std::optional<std::string>("The report."));
        const auto last = runsOf(rig.state(), tasks[2].id); // the skipped manual run and the failed one
        QCOMPARE(last.size(), std::size_t(2));
        // Both runs of this task can be due at 10:00, where the clock stands, so their order after
        // sorting is not certain and the failed one is looked up by status.
        const auto failedLast = std::find_if(last.begin(), last.end(),
                                             [](const TaskRun& r) { return r.status == TaskRun::Status::failed; });
        QVERIFY(failedLast != last.end());
        QCOMPARE(failedLast->error, std::optional<std::string>("The task could not finish. Try running it again."));
        QVERIFY(waitFor([&] { return rig.clock->sleepingUntil() == utc(2026, 5, 4, 10, 1); }));
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // Disabling or deleting a task withdraws its waiting run; a running one goes on.
    void editsWithdrawWaitingRuns()
    {
        const Instant now = utc(2026, 5, 4, 9);
        Rig rig(now, test::zone("UTC"), false);
        auto a = makeTask("0 10 * * *", now, "A");
        auto b = makeTask("0 10 * * *", now, "B");
        auto c = makeTask("0 10 * * *", now, "C");
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        for (const auto& task : {a, b, c})
            QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        // Run by hand in this order, A and B take the two places and C has to wait. The checks on
        // calls[0] and on the queue depend on it.
        for (const auto& task : {a, b, c})
            QVERIFY(test::awaitTask(rig.scheduler->runNow(task.id))->ok());
        QCOMPARE(rig.state().queuedTaskIDs, std::set{c.id});
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 2; }));

        c.enabled = false;
        QVERIFY(test::awaitTask(rig.scheduler->upsert(c))->ok());
        // The withdrawn run is not deleted; it stays in the history with the reason.
        QCOMPARE(runsOf(rig.state(), c.id)[0].error, std::optional<std::string>("This task was disabled before it could start."));
        // A minute later the second manual run gets a later time than the first, so runsOf puts it
        // at index 1. Passing false leaves the loop asleep.
        rig.clock->set(now + 1min, false);
        QVERIFY(test::awaitTask(rig.scheduler->runNow(c.id))->ok()); // a paused task can be run by hand
        QVERIFY(test::awaitTask(rig.scheduler->remove(c.id))->ok());
        const auto cRuns = runsOf(rig.state(), c.id);
        QCOMPARE(cRuns.size(), std::size_t(2));
        QCOMPARE(cRuns[1].error, std::optional<std::string>("This task was deleted before it could start."));
        // Removing an identifier that no task has counts as success, while running one by hand is
        // an error, as the next call shows.
        QVERIFY(test::awaitTask(rig.scheduler->remove(Uuid::random()))->ok());
        const auto missing = test::awaitTask(rig.scheduler->runNow(c.id));
        QCOMPARE(missing->error().as<SchedulerError>()->kind, SchedulerError::taskNotFound);

        QVERIFY(test::awaitTask(rig.scheduler->remove(a.id))->ok()); // its run goes on
        rig.runner->calls[0]->succeed();
        // Only the run of B is left, since C was withdrawn and A has just ended.
        QVERIFY(waitFor([&] { return rig.state().runningTaskIDs.size() == 1; }));
        // The task is gone, but its run is still finished and kept in the history.
        QCOMPARE(runsOf(rig.state(), a.id)[0].status, TaskRun::Status::succeeded);
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // A write that fails pauses scheduling for good: the error is shown, next dates go, the timer
    // stops, edits are refused; a run that was executing is still recorded when it ends.
    void aFailedWritePausesScheduling()
    {
        const Instant now = utc(2026, 5, 4, 9);
        Rig rig(now, test::zone("UTC"), false);
        const auto task = makeTask("*/5 * * * *", now);
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        // This run is open before the writes begin to fail, so its end can be followed through the
        // pause.
        QVERIFY(test::awaitTask(rig.scheduler->runNow(task.id))->ok());
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 1; }));

        // The limit is set to the number of writes already made, so the very next one fails.
        rig.store->writesAllowed = rig.store->writes;
        const auto refused = test::awaitTask(rig.scheduler->upsert(makeTask("0 * * * *", now, "Second")));
        QVERIFY(!refused->ok());
        const std::string description = refused->error().description();
        // The edit that hit the failure returns the store's own error, and the state shows the
        // same text.
        QCOMPARE(rig.state().error, std::optional(description));
        QVERIFY(rig.state().nextRunDates.empty());
        QCOMPARE(rig.state().tasks.size(), std::size_t(2)); // the edit stays in memory
        // From here on edits are turned away with storageUnavailable, even for a task already
        // known.
        const auto paused = test::awaitTask(rig.scheduler->upsert(task));
        QCOMPARE(paused->error().as<SchedulerError>()->kind, SchedulerError::storageUnavailable);
        // Starting again does not lift the pause, unlike after a failed load, which may be tried
        // again.
        QCOMPARE(test::awaitTask(rig.scheduler->start())->error().as<SchedulerError>()->kind,
                 SchedulerError::storageUnavailable);

        // The store accepts writes again, so the end of the open run can be saved. The error
        // checked below remains all the same, because a working store does not resume scheduling.
        rig.store->writesAllowed.reset();
        rig.runner->calls[0]->succeed("Late but kept.");
        QVERIFY(waitFor([&] { return rig.state().runningTaskIDs.empty(); }));
        QCOMPARE(rig.state().runs[0].status, TaskRun::Status::succeeded);
        QVERIFY(rig.state().error);
        // The hour from 09:00 to 10:00 holds twelve fires of this task. None may start a run.
        rig.clock->set(utc(2026, 5, 4, 10));
        // Gives anything that the clock has woken the chance to act before the sleepers and calls
        // are counted.
        QCoreApplication::processEvents();
        QCOMPARE(rig.clock->sleeperCount(), std::size_t(0));
        QCOMPARE(rig.runner->calls.size(), std::size_t(1));
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // At start: a run left running failed when the app quit; a queued run goes back in the queue
    // unless its task is gone, disabled or already has one; claimed runs newer than the history win.
    void startSettlesWhatTheLastSessionLeft()
    {
        const Instant then = utc(2026, 5, 4, 9);
        // This cron fires once a year, on 1 January, so no scheduled run gets mixed up with the
        // ones left over from the last session.
        auto enabled = makeTask("0 0 1 1 *", then, "Enabled");
        auto disabled = makeTask("0 0 1 1 *", then, "Disabled");
        disabled.enabled = false;
        // The queued runs all share one due time, so only their identifiers can decide between
        // them.
        const auto run = [&](const ScheduledTask& task, TaskRun::Status status) {
            TaskRun made;
            made.id = Uuid::random();
            made.taskID = task.id;
            made.scheduledFor = then;
            made.startedAt = then;
            made.status = status;
            return made;
        };
        const TaskRun wasRunning = run(enabled, TaskRun::Status::running);
        // Two queued runs of one task, queued at the same moment: the loaded history orders them by
        // identifier, whatever their order in the file, and the first of that order is the one kept.
        TaskRun queued = run(enabled, TaskRun::Status::queued);
        TaskRun secondQueued = run(enabled, TaskRun::Status::queued);
        // Only the identifiers change places, which leaves the lower one in queued. The file below
        // lists secondQueued first, so keeping the first run in file order would pick the wrong
        // one.
        if (secondQueued.id < queued.id)
            std::swap(queued.id, secondQueued.id);
        const TaskRun ofDisabled = run(disabled, TaskRun::Status::queued);
        const TaskRun ofMissing = run(makeTask("0 0 1 1 *", then), TaskRun::Status::queued);
        TaskRun finishedElsewhere = run(disabled, TaskRun::Status::succeeded);
        finishedElsewhere.finishedAt = then;
        // This run is stored only among the claims, so it must be added to the history.
        TaskRun claimedOnly = run(disabled, TaskRun::Status::failed);
        claimedOnly.finishedAt = then;
        // Has the same identifier as the finished run but still says running. Here the history is
        // ahead, and taking the claim would turn a success into a run cut short.
        TaskRun staleClaim = finishedElsewhere;
        staleClaim.status = TaskRun::Status::running;
        staleClaim.finishedAt.reset();

        Rig rig(utc(2026, 5, 4, 12), test::zone("UTC"), false);
        StoredTasks stored;
        stored.tasks = {enabled, disabled};
        stored.claimedRuns = {staleClaim, claimedOnly};
        rig.files->tasks = stored.toJson();
        rig.files->runs = runsToJson({wasRunning, secondQueued, queued, ofDisabled, ofMissing, finishedElsewhere});
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        // Of the four queued runs in the file only one reaches the runner.
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 1; }));
        QCOMPARE(rig.runner->calls[0]->task.id, enabled.id);

        const auto find = [&](const Uuid& id) {
            for (const auto& r : rig.state().runs) {
                if (r.id == id)
                    return r;
            }
            return TaskRun{};
        };
        QCOMPARE(find(wasRunning.id).error, std::optional<std::string>("The app quit before this task finished."));
        QCOMPARE(find(queued.id).status, TaskRun::Status::running);
        for (const auto& dropped : {secondQueued, ofDisabled, ofMissing}) {
            // The three cases, a second queued run, a disabled task and a missing task, end alike
            // and share one message.
            QCOMPARE(find(dropped.id).status, TaskRun::Status::skipped);
            QCOMPARE(find(dropped.id).error,
                     std::optional<std::string>("This task no longer exists or already has a queued run."));
        }
        QCOMPARE(find(finishedElsewhere.id).status, TaskRun::Status::succeeded);
        QCOMPARE(find(claimedOnly.id).status, TaskRun::Status::failed);
        // Six runs come from the history and one from the claims alone. The stale claim adds none,
        // because it matches a run already there.
        QCOMPARE(rig.state().runs.size(), std::size_t(7));
        rig.runner->calls[0]->succeed();
        QVERIFY(waitFor([&] { return rig.state().runningTaskIDs.empty(); }));
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // Shutdown with runs running and one waiting: the running ones are cancelled and recorded as
    // terminated, the waiting one stays queued on disk, and nothing of the tasks stays in memory.
    void shutdownLeavesQueuedRunsForTheNextStart()
    {
        const Instant now = utc(2026, 5, 4, 9);
        Rig rig(now, test::zone("UTC"), false);
        std::vector<ScheduledTask> tasks;
        // Four tasks on a yearly cron: two will run, two will wait, and nothing comes due by
        // itself.
        for (int i = 0; i < 4; ++i)
            tasks.push_back(makeTask("0 0 1 1 *", now, "Task " + std::to_string(i)));
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        for (const auto& task : tasks) {
            QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
            QVERIFY(test::awaitTask(rig.scheduler->runNow(task.id))->ok());
        }
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 2; }));
        // One success lets the third task start. At shutdown there are then one finished run, two
        // running and one queued, which the counts on disk repeat.
        rig.runner->calls[0]->succeed("Kept in memory until shutdown.");
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 3; }));

        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
        // Shutdown asks the open calls to stop and does not wait for the test to end them.
        QVERIFY(rig.runner->calls[1]->cancelled && rig.runner->calls[2]->cancelled);
        const auto& state = rig.state();
        QVERIFY(state.tasks.empty() && state.runningTaskIDs.empty() && state.queuedTaskIDs.empty());
        QVERIFY(state.nextRunDates.empty());
        for (const auto& run : state.runs) {
            // The run that succeeded had a preview, so this shows that its text is cleared from
            // memory while the run itself stays listed.
            QCOMPARE(run.preview, std::nullopt);
            if (run.status == TaskRun::Status::failed)
                QCOMPARE(run.error, std::optional<std::string>("The app terminated before this task finished."));
        }
        // Read from the record files and not from the state, since the next start has only these
        // to go by.
        const auto onDisk = runsFromJson(*rig.files->runs);
        const auto count = [&](TaskRun::Status status) {
            return std::count_if(onDisk->begin(), onDisk->end(), [&](const TaskRun& r) { return r.status == status; });
        };
        QCOMPARE(count(TaskRun::Status::failed), std::ptrdiff_t(2));
        QCOMPARE(count(TaskRun::Status::queued), std::ptrdiff_t(1));
        QCOMPARE(count(TaskRun::Status::succeeded), std::ptrdiff_t(1));

        // A second shutdown succeeds without doing harm to the first.
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
        // A stopped scheduler cannot be started again, and it answers with stopped, not with the
        // notStarted of one that has yet to run.
        QCOMPARE(test::awaitTask(rig.scheduler->start())->error().as<SchedulerError>()->kind, SchedulerError::stopped);
        QCOMPARE(test::awaitTask(rig.scheduler->runNow(tasks[0].id))->error().as<SchedulerError>()->kind,
                 SchedulerError::stopped);

        // A scheduler that never started writes nothing when it stops.
        Rig idle(now, test::zone("UTC"));
        QVERIFY(test::awaitTask(idle.scheduler->shutdown())->ok());
        QCOMPARE(idle.store->writes, std::size_t(0));
    }

    // An observer gets the current state at once, then only the newest of several publishes;
    // once it is gone nothing is delivered to it.
    void observersKeepOnlyTheNewestState()
    {
        const Instant now = utc(2026, 5, 4, 9);
        Rig rig(now, test::zone("UTC"));
        auto changes = rig.scheduler->changes();
        // The first request is answered although nothing has been published since the scheduler
        // was made.
        QCOMPARE(test::awaitTask(changes->next())->value(), SchedulerState{});
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(makeTask("0 * * * *", now, "One")))->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(makeTask("0 * * * *", now, "Two")))->ok());
        // The start and both edits were published while nobody was reading. One request skips the
        // states between and returns the one with two tasks.
        const auto newest = test::awaitTask(changes->next())->value();
        QCOMPARE(newest.tasks.size(), std::size_t(2));
        QCOMPARE(newest, *rig.scheduler->state());

        CancellationSource stop;
        // The newest state has been read, so this request has nothing to return and waits until it
        // is cancelled.
        auto waiting = changes->next(stop.token());
        stop.cancel();
        QVERIFY(test::awaitTask(std::move(waiting))->error().is<CancellationError>());
        // The observer is dropped before shutdown, so the last changes of state find nobody to
        // deliver to.
        changes.reset();
        QVERIFY(test::awaitTask(rig.scheduler->shutdown())->ok());
    }

    // Dropping the scheduler while its loop sleeps and its runs wait cancels them all.
    void releasedWhileRunsAndTheLoopWait()
    {
        const Instant now = utc(2026, 5, 4, 9);
        Rig rig(now, test::zone("UTC"), false);
        const auto task = makeTask("0 * * * *", now);
        QVERIFY(test::awaitTask(rig.scheduler->start())->ok());
        QVERIFY(test::awaitTask(rig.scheduler->upsert(task))->ok());
        QVERIFY(test::awaitTask(rig.scheduler->runNow(task.id))->ok());
        // Both waits must be in place first; otherwise the release would not show that it ends a
        // sleeping loop and an open run.
        QVERIFY(waitFor([&] { return rig.runner->calls.size() == 1 && rig.clock->sleeperCount() == 1; }));
        std::weak_ptr<Scheduler> weak = rig.scheduler;
        rig.scheduler.reset();
        // The scheduler is gone at once, so neither the sleeping loop nor the open run owns it. If
        // one of them held a shared pointer, it would live on here.
        QVERIFY(weak.expired());
        // The cancelled coroutines may need the event loop to finish, so their end is waited for.
        QVERIFY(waitFor([&] { return rig.runner->calls[0]->ended && rig.clock->sleeperCount() == 0; }));
        QVERIFY(rig.runner->calls[0]->cancelled);
    }
};

QTEST_GUILESS_MAIN(tst_Scheduler)
#include "tst_Scheduler.moc"
