// test-needs: secret-service
// A due task runs as a chat through the shared chat-loop places, against the development service,
// over the account's encrypted local data (task, agent and project stores, a real keyring), with its
// context taken as the application takes it, and is announced through a notification server (dbusmock) on a private bus.
#include "QuillmereKit/Account/LocalAccountData.h"
#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/ChatTaskRunner.h"
#include "QuillmereKit/Scheduling/ScheduledContextService.h"
#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Scheduling/TaskScheduleStore.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Scheduling/UserNotificationTaskNotifier.h"

#include "SchedulerTesting.h"
#include "StoreTesting.h"
#include "common/AwaitTask.h"
#include "common/ManualSchedulerClock.h"
#include "common/PrivateBus.h"
#include "common/ServiceFixture.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using test::utc;
using Json = nlohmann::ordered_json;

namespace {

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

ScheduledTask makeTask(std::string name, std::string prompt, Instant createdAt)
{
    return ScheduledTask{.id = Uuid::random(), .name = std::move(name), .prompt = std::move(prompt),
                         .agentID = {}, .model = std::string("dev/echo"), .projectID = {},
                         .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = false,
                         .createdAt = createdAt};
}

} // namespace

// The scheduling engine of one signed-in account, as the application builds it over the account's
// local data.
struct Rig {
    test::ServiceFixture fixture;
    std::shared_ptr<ChatLoopSlots> places = std::make_shared<ChatLoopSlots>();
    QTemporaryDir root;
    LocalAccountData data;
    std::shared_ptr<ChatTaskRunner> runner;
    std::shared_ptr<test::ManualSchedulerClock> clock;
    std::shared_ptr<Scheduler> scheduler;

    Rig(Instant now, std::shared_ptr<TaskNotifier> notifier)
        : data(root.path().toStdString(), account(), test::keyring())
        , runner(std::make_shared<ChatTaskRunner>(*fixture.client, places, [] { return QDateTime::currentDateTime(); }))
        , clock(std::make_shared<test::ManualSchedulerClock>(now, date::locate_zone("UTC")))
    {
        auto contexts = ScheduledContextService::make(*fixture.client, data.context(), data.sharedProjects(),
                                                      data.sharedAgents());
        if (!contexts)
            qFatal("the stores belong to another account");
        auto provider = [contexts = *contexts](ScheduledTask task, CancellationToken cancellation) {
            return contexts.snapshot(std::move(task), std::move(cancellation));
        };
        scheduler = Scheduler::create(std::make_shared<TaskScheduleStore>(data.sharedTasks()), runner, clock,
                                      std::move(notifier), nullptr, provider);
    }
    ~Rig()
    {
        (void)test::awaitTask(scheduler->shutdown());
        (void)test::awaitTask(data.close());
    }

    // The development service's account on this service's origin.
    LocalAccountContext account() const
    {
        return *LocalAccountContext::make(QUrl(QString::fromStdString(fixture.service.baseUrl())),
                                          *Uuid::parse(*fixture.service.account().id));
    }
    const SchedulerState& state() const { return *scheduler->state(); }
};

class tst_ScheduledChatEndToEnd : public QObject {
    Q_OBJECT
    test::PrivateBus m_bus;


    std::vector<QVariantMap> notificationHints()
    {
        std::vector<QVariantMap> hints;
        for (const QVariantList& arguments :
             test::PrivateBus::methodCalls(m_bus.connect(), notifications, notificationsPath, QStringLiteral("Notify")))
            hints.push_back(qdbus_cast<QVariantMap>(arguments.at(6)));
        return hints;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.start());
        QVERIFY(m_bus.startMock(QStringLiteral("notification_daemon"), notifications));
    }

    // The whole road of one run: due, run with its agent and its project (both read from the
    // account's stores) through a chat-loop place, saved on the service, recorded in the encrypted
    // history, announced, and the announcement's click opens the chat.
    void dueTaskRunsAsAChatAndIsAnnounced()
    {
        std::vector<Uuid> opened;
        auto notifier = UserNotificationTaskNotifier::create(
            m_bus.connect(), [&](Uuid chat) { opened.push_back(chat); }, [](Uuid) {});
        Rig rig(utc(2026, 5, 4, 8, 30), notifier);
        const Agent agent{.id = Uuid::random(), .name = "Brief", .instructions = "Be brief.",
                          .model = "dev/echo-small", .temperature = {}, .projectID = {}};
        QM_VERIFY_OK(*test::awaitTask(rig.data.agents().save({agent})));
        Project project;
        project.id = Uuid::random();
        project.name = "Garden";
        project.instructions = "Use metric units.";
        QM_VERIFY_OK(*test::awaitTask(rig.data.projects().upsert(project)));
        auto task = makeTask("Morning notes", "Say good morning.", utc(2026, 5, 4, 8, 30));
        task.agentID = agent.id;
        task.projectID = project.id;
        task.notify = true;
        QM_VERIFY_OK(*test::awaitTask(rig.scheduler->start()));
        QM_VERIFY_OK(*test::awaitTask(rig.scheduler->upsert(task)));
        test::RecordOpens agentReads(rig.root.path().toStdString(), rig.account(), AgentStore::recordName);

        rig.clock->set(utc(2026, 5, 4, 9));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state().runs.empty() && rig.state().runs[0].status == TaskRun::Status::succeeded,
                                 60000);
        const TaskRun run = rig.state().runs[0];
        // One question for the account and one read of the agents for the run.
        QCOMPARE(rig.fixture.service.requestCount("GET", "/api/account"), std::size_t(1));
        QCOMPARE(agentReads.count(), std::size_t(1));
        QCOMPARE(run.scheduledFor, utc(2026, 5, 4, 9));
        QVERIFY(run.chatID);
        QCOMPARE(rig.places->runningCount(), std::size_t(0));

        const auto saved = rig.fixture.service.savedChat(run.chatID->toString());
        QVERIFY(saved);
        const Json chat = Json::parse(*saved);
        QVERIFY((chat["slots"]) == (Json::array({"dev/echo-small"})));
        QVERIFY((chat["turns"][0]["user"]) == (Json("Say good morning.")));
        const std::string system = std::string(ChatTaskRunner::toolsNotice) + "\n"
                                   + std::string(ChatTaskRunner::appSafetyInstructions)
                                   + "\nUse metric units.\nBe brief.";
        QVERIFY((chat["settings"]["system"]) == (Json(system)));
        QCOMPARE(QString::fromStdString(*run.preview),
                 QString::fromStdString(chat["turns"][0]["replies"][0]["text"].get<std::string>()).left(280));

        // The history on disk knows the run and its chat.
        const auto onDisk = test::awaitTask(TaskStore(rig.root.path().toStdString(), rig.account(),
                                                      test::keyring()).load());
        QVERIFY(onDisk->ok());
        QCOMPARE(onDisk->value().runs.size(), std::size_t(1));
        QCOMPARE(onDisk->value().runs.front().chatID, run.chatID);

        QTRY_COMPARE_WITH_TIMEOUT(notificationHints().size(), std::size_t(1), 60000);
        const QVariantMap hints = notificationHints()[0];
        QCOMPARE(hints.value(QStringLiteral("x-quillmere-taskID")).toString(), QString::fromStdString(task.id.toString()));
        QCOMPARE(hints.value(QStringLiteral("x-quillmere-chatID")).toString(), QString::fromStdString(run.chatID->toString()));

        QVERIFY(test::PrivateBus::emitSignal(m_bus.connect(), notifications, notificationsPath, notifications,
                                             QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                             {1u, QStringLiteral("default")}));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), std::size_t(1), 60000);
        QCOMPARE(opened[0], *run.chatID);
    }

    // Both places held by interactive turns: the due runs wait, in order, without a request, and
    // run one by one as the places come free.
    void dueRunsWaitForTheSharedPlaces()
    {
        Rig rig(utc(2026, 5, 4, 8, 30), nullptr);
        std::vector<ScheduledTask> tasks;
        for (int i = 0; i < 3; ++i)
            tasks.push_back(makeTask("Task " + std::to_string(i), "Prompt " + std::to_string(i), utc(2026, 5, 4, 8, 30)));
        std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        QM_VERIFY_OK(*test::awaitTask(rig.scheduler->start()));
        for (const auto& task : tasks)
            QM_VERIFY_OK(*test::awaitTask(rig.scheduler->upsert(task)));

        const Uuid firstTurn = Uuid::random(), secondTurn = Uuid::random();
        QVERIFY(*test::awaitTask(rig.places->acquire(firstTurn)));
        QVERIFY(*test::awaitTask(rig.places->acquire(secondTurn)));
        rig.clock->set(utc(2026, 5, 4, 9));
        QTRY_COMPARE_WITH_TIMEOUT(rig.places->waitingCount(), std::size_t(2), 60000);
        QCOMPARE(rig.state().runningTaskIDs.size(), std::size_t(2));
        QCOMPARE(rig.state().queuedTaskIDs, std::set{tasks[2].id});
        // The two runs took their contexts (the account, asked once each) and asked nothing more.
        QCOMPARE(rig.fixture.service.requestCount(), std::size_t(2));
        QCOMPARE(rig.fixture.service.requestCount("GET", "/api/account"), std::size_t(2));

        // One place comes free: the runs take it one after the other, in their order.
        rig.places->release(firstTurn);
        QTRY_COMPARE_WITH_TIMEOUT(rig.fixture.service.savedChatCount(), std::size_t(3), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.state().runningTaskIDs.empty(), 60000);
        QVERIFY(rig.places->isRunning(secondTurn));
        rig.places->release(secondTurn);

        QCOMPARE(rig.fixture.service.requestCount("GET", "/api/account"), std::size_t(3));
        const auto chats = rig.fixture.service.requests("POST", "/api/chat");
        const auto saves = rig.fixture.service.requests();
        QCOMPARE(chats.size(), std::size_t(3));
        std::vector<std::uint64_t> putSequences;
        for (const auto& request : saves) {
            if (request.method == "PUT")
                putSequences.push_back(request.sequence);
        }
        QCOMPARE(putSequences.size(), std::size_t(3));
        for (std::size_t i = 0; i < chats.size(); ++i) {
            QVERIFY((Json::parse(chats[i].body)["messages"][1]["content"]) == (Json(tasks[i].prompt)));
            if (i > 0) // never two scheduled chats at once
                QVERIFY(putSequences[i - 1] < chats[i].sequence);
        }
        for (const auto& run : rig.state().runs)
            QCOMPARE(run.status, TaskRun::Status::succeeded);
    }
};

QTEST_GUILESS_MAIN(tst_ScheduledChatEndToEnd)
#include "tst_ScheduledChatEndToEnd.moc"
