// test-needs: secret-service
// The scheduler over the account's encrypted task store: real account folders and a real keyring.
// A crash is played by a store that stops writing after a given write, as a process that died there.
#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Scheduling/TaskScheduleStore.h"
#include "QuillmereKit/Scheduling/TaskStore.h"

#include "SchedulerTesting.h"
#include "StoreTesting.h"
#include "common/AwaitTask.h"
#include "common/ManualSchedulerClock.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unordered_map>
#include <unordered_set>

using namespace qm;
using test::makeTask;
using test::utc;
using test::waitFor;

namespace {

std::vector<Instant> firesOf(const SchedulerState& state, const Uuid& taskID)
{
    std::vector<Instant> fires;
    for (const auto& run : state.runs) {
        if (run.taskID == taskID)
            fires.push_back(run.scheduledFor);
    }
    return fires;
}

// One launch of the application: a task store of its own over the account folder, a scheduler over
// it, and the crash point. Dropping it without a shutdown is the process ending.
struct Launch {
    std::shared_ptr<TaskStore> tasks;
    std::shared_ptr<test::CrashingStore> store;
    std::shared_ptr<test::HeldRunner> runner = std::make_shared<test::HeldRunner>();
    std::shared_ptr<test::ManualSchedulerClock> clock;
    std::shared_ptr<Scheduler> scheduler;

    Launch(const std::filesystem::path& root, const LocalAccountContext& account, Instant now, bool answerAtOnce = true)
        : tasks(std::make_shared<TaskStore>(root, account, test::keyring()))
        , store(std::make_shared<test::CrashingStore>(std::make_shared<TaskScheduleStore>(tasks)))
        , clock(std::make_shared<test::ManualSchedulerClock>(now, test::zone("Europe/Berlin")))
    {
        runner->answerAtOnce = answerAtOnce;
        scheduler = Scheduler::create(store, runner, clock, nullptr, nullptr, {});
    }
    ~Launch()
    {
        scheduler.reset();
        // Whatever the store had begun lands before the next launch reads the folder.
        (void)test::awaitTask(tasks->close());
    }

    const SchedulerState& state() const { return *scheduler->state(); }

    bool idle() const
    {
        const auto sleeping = clock->sleepingUntil();
        const auto& now = state();
        return sleeping && *sleeping > clock->now() && now.runningTaskIDs.empty() && now.queuedTaskIDs.empty();
    }
};

// Every run either record holds, and the ones either holds as finished.
struct OnDisk {
    std::unordered_set<Uuid> runs;
    std::unordered_map<Uuid, TaskRun::Status> finished;
    bool bothTasks = false;
};

OnDisk readBack(const std::filesystem::path& root, const LocalAccountContext& account)
{
    OnDisk disk;
    const auto note = [&](const TaskRun& run) {
        disk.runs.insert(run.id);
        if (!isPending(run.status))
            disk.finished[run.id] = run.status;
    };
    const auto runs = test::storedJson(root, account, TaskStore::runsRecord);
    const auto history = runs ? runsFromJson(*runs) : Result<std::vector<TaskRun>>(std::vector<TaskRun>{});
    if (!history)
        qFatal("the history on disk does not decode");
    std::for_each(history->begin(), history->end(), note);
    const auto tasks = test::storedJson(root, account, TaskStore::tasksRecord);
    const auto stored = tasks ? StoredTasks::fromJson(*tasks) : Result<StoredTasks>(StoredTasks{});
    if (!stored)
        qFatal("the task record on disk does not decode");
    std::for_each(stored->claimedRuns.begin(), stored->claimedRuns.end(), note);
    disk.bothTasks = stored->tasks.size() == 2;
    return disk;
}

// The crash test writes several hundred records, each fsynced with its folder. What it checks is the
// order of the writes, not the disk's durability, so a memory file system serves where there is one.
QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        return QStringLiteral("/dev/shm/tst_SchedulerOnTaskStore-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/tst_SchedulerOnTaskStore-XXXXXX");
}

} // namespace

class tst_SchedulerOnTaskStore : public QObject {
    Q_OBJECT
    QTemporaryDir m_root{scratchTemplate()};

    std::filesystem::path freshRoot()
    {
        static int next = 0;
        const auto root = std::filesystem::path(m_root.path().toStdString()) / std::to_string(++next);
        std::filesystem::create_directories(root);
        return root;
    }

private Q_SLOTS:
    // What the scheduler writes is what the account's task store holds, for any later reader of the
    // folder; once the account's data closes, the scheduler's next write pauses it.
    void writesReachTheAccountsRecords()
    {
        const auto root = freshRoot();
        const auto account = test::newAccount();
        const auto tasks = std::make_shared<TaskStore>(root, account, test::keyring());
        const auto store = std::make_shared<TaskScheduleStore>(tasks);
        QCOMPARE(store->context(), std::optional(account));

        const Instant now = utc(2026, 5, 4, 9);
        auto runner = std::make_shared<test::HeldRunner>();
        runner->answerAtOnce = true;
        auto clock = std::make_shared<test::ManualSchedulerClock>(now, test::zone("UTC"));
        auto scheduler = Scheduler::create(store, runner, clock, nullptr, nullptr, {});
        QVERIFY(test::awaitTask(scheduler->start())->ok());
        const auto task = makeTask("0 * * * *", now);
        QVERIFY(test::awaitTask(scheduler->upsert(task))->ok());
        QVERIFY(test::awaitTask(scheduler->runNow(task.id))->ok());
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler->state()->runs.empty()
                                     && scheduler->state()->runs[0].status == TaskRun::Status::succeeded,
                                 60000);

        // Read back through a store of its own, as the next launch would.
        const auto reread = test::awaitTask(TaskStore(root, account, test::keyring()).load());
        QVERIFY(reread->ok());
        QCOMPARE(reread->value().schedules.tasks, std::vector{task});
        QCOMPARE(reread->value().runs.size(), std::size_t(1));
        QCOMPARE(reread->value().runs[0].id, scheduler->state()->runs[0].id);
        QCOMPARE(reread->value().runs[0].status, TaskRun::Status::succeeded);

        (void)test::awaitTask(tasks->close());
        const auto refused = test::awaitTask(scheduler->upsert(makeTask("*/5 * * * *", now, "Second")));
        QVERIFY(!refused->ok());
        QCOMPARE(test::failure(*refused), int(LocalPrivacyError::locked));
        QVERIFY(scheduler->state()->error);
        QVERIFY(test::awaitTask(scheduler->shutdown()).has_value());
    }

    // A process that dies right after any one of its writes leaves records from which the next
    // start loses no run and doubles none: every run on disk is still there, a run on disk as
    // finished keeps its outcome, no fire has two runs, and the latest fire of each task runs once.
    void restartAfterEveryWrite()
    {
        const auto scenario = [](Launch& launch, const ScheduledTask& a, const ScheduledTask& b) {
            const auto settled = [&] {
                const auto& state = launch.state();
                const bool paused = state.error.has_value();
                return state.runningTaskIDs.empty() && (paused || (state.queuedTaskIDs.empty() && launch.idle()));
            };
            const auto step = [&](Instant now) {
                launch.clock->set(now);
                return waitFor(settled);
            };
            // Refusals after the crash point are expected: the scheduler has paused.
            (void)test::awaitTask(launch.scheduler->start());
            (void)test::awaitTask(launch.scheduler->upsert(a));
            (void)test::awaitTask(launch.scheduler->upsert(b));
            (void)test::awaitTask(launch.scheduler->runNow(a.id));
            bool ok = waitFor(settled);
            ok = ok && step(utc(2026, 5, 4, 10));
            ok = ok && step(utc(2026, 5, 4, 10, 45));
            (void)test::awaitTask(launch.scheduler->runNow(b.id));
            ok = ok && waitFor(settled);
            ok = ok && step(utc(2026, 5, 4, 11));
            return ok;
        };
        const auto account = test::newAccount();
        const Instant created = utc(2026, 5, 4, 9, 30);
        const auto a = makeTask("0 * * * *", created, "Hourly");
        const auto b = makeTask("*/30 * * * *", created, "Half-hourly");

        std::size_t totalWrites = 0;
        {
            Launch whole(freshRoot(), account, created);
            QVERIFY(scenario(whole, a, b));
            QCOMPARE(whole.state().error, std::nullopt);
            totalWrites = whole.store->writes;
            QCOMPARE(whole.state().runs.size(), std::size_t(7));
        }
        QVERIFY(totalWrites > 20);

        for (std::size_t crashAfter = 0; crashAfter < totalWrites; ++crashAfter) {
            const QByteArray where = "crash after write " + QByteArray::number(qulonglong(crashAfter));
            const auto root = freshRoot();
            {
                Launch crashed(root, account, created);
                crashed.store->writesAllowed = crashAfter;
                QVERIFY2(scenario(crashed, a, b), where.constData());
                QVERIFY2(crashed.store->writes == crashAfter, where.constData());
            }
            const OnDisk disk = readBack(root, account);

            Launch restarted(root, account, utc(2026, 5, 4, 11, 5));
            QVERIFY2(test::awaitTask(restarted.scheduler->start())->ok(), where.constData());
            if (!disk.bothTasks) {
                // The tasks never reached the disk together: no run of theirs did either.
                QVERIFY2(disk.runs.empty() || crashAfter > 0, where.constData());
                continue;
            }
            QVERIFY2(waitFor([&] { return restarted.idle(); }), where.constData());
            const auto& state = restarted.state();
            std::unordered_set<Uuid> ids;
            for (const auto& run : state.runs) {
                QVERIFY2(ids.insert(run.id).second, where.constData());
                QVERIFY2(!isPending(run.status), where.constData());
                if (const auto found = disk.finished.find(run.id); found != disk.finished.end())
                    QVERIFY2(found->second == run.status, where.constData());
            }
            for (const auto& id : disk.runs)
                QVERIFY2(ids.contains(id), where.constData());
            for (const auto& task : {a, b}) {
                const auto fires = firesOf(state, task.id);
                const std::set<Instant> distinct(fires.begin(), fires.end());
                QVERIFY2(distinct.size() == fires.size(), where.constData());
                QVERIFY2(std::count(fires.begin(), fires.end(), utc(2026, 5, 4, 11)) == 1, where.constData());
            }
            QVERIFY(test::awaitTask(restarted.scheduler->shutdown())->ok());
        }
    }

    // A run that finishes is written to the task record first, still claimed, then to the history:
    // a process that dies between the two writes comes back with the run's outcome, not with a run
    // that "quit before it finished".
    void aFinishedRunSurvivesACrashBeforeTheHistoryIsWritten()
    {
        const auto root = freshRoot();
        const auto account = test::newAccount();
        const Instant now = utc(2026, 5, 4, 9);
        const auto task = makeTask("0 * * * *", now);
        Uuid chatID;
        {
            Launch crashed(root, account, now, false);
            QVERIFY(test::awaitTask(crashed.scheduler->start())->ok());
            QVERIFY(test::awaitTask(crashed.scheduler->upsert(task))->ok());
            QVERIFY(test::awaitTask(crashed.scheduler->runNow(task.id))->ok());
            QVERIFY(waitFor([&] { return crashed.runner->calls.size() == 1; }));
            QVERIFY(waitFor([&] { return crashed.state().runningTaskIDs.size() == 1; }));

            // Only the first write of the finished run's persist reaches the disk.
            crashed.store->writesAllowed = crashed.store->writes + 1;
            crashed.runner->calls[0]->succeed("Kept.");
            QVERIFY(waitFor([&] { return crashed.state().error.has_value(); }));
            chatID = *crashed.state().runs[0].chatID;
        }
        Launch restarted(root, account, now + std::chrono::minutes(5));
        QVERIFY(test::awaitTask(restarted.scheduler->start())->ok());
        const auto& runs = restarted.state().runs;
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(runs[0].status, TaskRun::Status::succeeded);
        QCOMPARE(runs[0].chatID, std::optional(chatID));
        QCOMPARE(runs[0].error, std::nullopt);
        QVERIFY(test::awaitTask(restarted.scheduler->shutdown())->ok());
    }
};

QTEST_GUILESS_MAIN(tst_SchedulerOnTaskStore)
#include "tst_SchedulerOnTaskStore.moc"
