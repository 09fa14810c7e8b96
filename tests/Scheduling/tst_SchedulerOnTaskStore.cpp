// test-needs: secret-service
// The scheduler over the account's encrypted task store: real account folders and a real keyring.
#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Scheduling/TaskScheduleStore.h"
#include "QuillmereKit/Scheduling/TaskStore.h"

#include "SchedulerTesting.h"
#include "StoreTesting.h"
#include "common/AwaitTask.h"
#include "common/ManualSchedulerClock.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using test::utc;

namespace {

ScheduledTask makeTask(const char* cron, Instant createdAt, std::string name = "Task")
{
    return ScheduledTask{.id = Uuid::random(), .name = std::move(name), .prompt = "Write the report.",
                         .agentID = {}, .model = std::string("model-a"), .projectID = {},
                         .cron = *CronExpression::parse(cron), .enabled = true, .notify = false,
                         .createdAt = createdAt};
}

} // namespace

class tst_SchedulerOnTaskStore : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;

    std::shared_ptr<TaskStore> taskStore(const LocalAccountContext& account)
    {
        return std::make_shared<TaskStore>(m_root.path().toStdString(), account, test::keyring());
    }

private Q_SLOTS:
    // What the scheduler writes is what the account's task store holds, for any later reader of the
    // folder; once the account's data closes, the scheduler's next write pauses it.
    void writesReachTheAccountsRecords()
    {
        const auto account = test::newAccount();
        const auto tasks = taskStore(account);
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
        const auto reread = test::awaitTask(taskStore(account)->load());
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
};

QTEST_GUILESS_MAIN(tst_SchedulerOnTaskStore)
#include "tst_SchedulerOnTaskStore.moc"
