// Run notifications through a notification server (dbusmock's notification daemon) on a private bus.
#include "QuillmereKit/Scheduling/UserNotificationTaskNotifier.h"

#include "common/AwaitTask.h"
#include "common/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTest>

using namespace qm;

namespace {

// Used both as the service's bus name and as the interface its signals are sent from.
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

ScheduledTask makeTask(std::string name)
{
    // Designated initializers have to follow the order in which the fields are declared. The id is
    // random, so tasks with the same name stay distinct.
    ScheduledTask task{.id = Uuid::random(), .name = std::move(name), .prompt = "Summarise the news.",
                       .agentID = {}, .model = std::string("model-a"), .projectID = {},
                       .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = true,
                       .createdAt = instantNow()};
    return task;
}

// All three times are one instant. Chat and error are taken as given and not checked against the
// status, so a test can build a success without a chat.
TaskRun makeRun(const ScheduledTask& task, TaskRun::Status status, std::optional<Uuid> chat,
                std::optional<std::string> error)
{
    TaskRun run;
    run.id = Uuid::random();
    run.taskID = task.id;
    run.scheduledFor = instantNow();
    run.startedAt = run.scheduledFor;
    run.finishedAt = run.scheduledFor;
    run.status = status;
    run.chatID = chat;
    run.error = std::move(error);
    return run;
}

// Waits for a delivery, which has no value of its own.
QCoro::Task<bool> delivered(QCoro::Task<void> delivery)
{
    // The delivery is taken by value and lives in this coroutine until it ends, so a caller can
    // pass a temporary. The true gives awaitTask a value to hand back.
    co_await delivery;
    co_return true;
}

// One Notify call as the server received it.
struct NotifyCall {
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
};

} // namespace

class tst_UserNotificationTaskNotifier : public QObject {
    Q_OBJECT
    test::PrivateBus m_bus;
    // Null until deliveryFailureIsRecordedAndCleared starts the daemon. QTest runs the slots in
    // the order they are declared, and the later tests check this pointer first, so they can't run
    // on their own or be moved ahead.
    QProcess* m_server = nullptr;

    // Reads the calls back from the mock's own log, so it shows what went over the bus rather than
    // what the notifier believes it sent. The log reaches back to the last clearCalls().
    std::vector<NotifyCall> notifyCalls()
    {
        std::vector<NotifyCall> calls;
        for (const QVariantList& arguments :
             test::PrivateBus::methodCalls(m_bus.connect(), notifications, notificationsPath, QStringLiteral("Notify"))) {
            NotifyCall call;
            call.summary = arguments.at(3).toString();
            call.body = arguments.at(4).toString();
            // Containers can arrive still packed in a QDBusArgument, which toStringList() would
            // not open; qdbus_cast handles both forms.
            call.actions = qdbus_cast<QStringList>(arguments.at(5));
            call.hints = qdbus_cast<QVariantMap>(arguments.at(6));
            calls.push_back(call);
        }
        return calls;
    }

    // Makes the mock send a signal as the server would. The signature fixes the types on the bus:
    // "us" is an unsigned number and a string, "uu" two unsigned numbers. A failed check returns
    // from this helper alone; the calling test runs on, already marked as failed.
    void serverSignal(const QString& name, const QString& signature, const QVariantList& arguments)
    {
        QVERIFY(test::PrivateBus::emitSignal(m_bus.connect(), notifications, notificationsPath, notifications, name,
                                             signature, arguments));
    }

    void clearCalls()
    {
        // Empties the log, so a test can count its own Notify calls. The daemon's numbering goes
        // on regardless, which is why later tests click on numbers above 1.
        auto call = QDBusMessage::createMethodCall(notifications, notificationsPath,
                                                   QStringLiteral("org.freedesktop.DBus.Mock"),
                                                   QStringLiteral("ClearCalls"));
        QCOMPARE(m_bus.connect().call(call, QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Starts the bus without a notification server, because the first delivery test needs to
        // find none.
        QVERIFY(m_bus.start());
    }

    void content_data()
    {
        // The status travels as an int and is cast back in content().
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withChat");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("body");
        const int succeeded = int(TaskRun::Status::succeeded);
        const int failed = int(TaskRun::Status::failed);
        const int skipped = int(TaskRun::Status::skipped);
        QTest::addRow("succeeded with a chat") << succeeded << true << QString() << "Succeeded. Result saved as a chat.";
        // The text is the same without a chat; just the chat id carried along differs.
        QTest::addRow("succeeded without a chat") << succeeded << false << QString() << "Succeeded. Result saved as a chat.";
        QTest::addRow("failed with a reason") << failed << false << "Sign in to run this task."
                                              << "Failed. Sign in to run this task.";
        // A null error makes the run carry no reason at all, and the body falls back to a general
        // hint.
        QTest::addRow("failed without a reason") << failed << false << QString() << "Failed. Open Quillmere for details.";
        // A skipped run is announced as failed, with its reason.
        QTest::addRow("skipped") << skipped << false << "This task is already running."
                                 << "Failed. This task is already running.";
    }
    void content()
    {
        QFETCH(int, status);
        QFETCH(bool, withChat);
        QFETCH(QString, error);
        QFETCH(QString, body);
        const auto task = makeTask("Morning news");
        const std::optional<Uuid> chat = withChat ? std::optional(Uuid::random()) : std::nullopt;
        // isNull(), not isEmpty(): a default QString() means no reason, while an empty text that
        // is not null would be passed on as a reason.
        const auto run = makeRun(task, TaskRun::Status(status), chat,
                                 error.isNull() ? std::nullopt : std::optional(error.toStdString()));
        const auto shown = UserNotificationTaskNotifier::content(task, run);
        QCOMPARE(shown.title, task.name);
        QCOMPARE(QString::fromStdString(shown.body), body);
        QCOMPARE(shown.taskID, task.id);
        QCOMPARE(shown.chatID, chat);
    }

    // Before any server runs: the delivery fails quietly, and the next good one clears the message.
    void deliveryFailureIsRecordedAndCleared()
    {
        // Counts calls of either callback. Nobody clicks in this test, so it has to stay 0 through
        // the failure and the success.
        int opened = 0;
        auto notifier = UserNotificationTaskNotifier::create(m_bus.connect(), [&](Uuid) { ++opened; },
                                                             [&](Uuid) { ++opened; });
        const auto task = makeTask("Without a server");
        const auto granted = test::awaitTask(notifier->requestAuthorization());
        // A missing server is an answer, not an error: the request succeeds and its value is
        // false.
        QVERIFY(granted && granted->ok());
        QCOMPARE(granted->value(), false);
        // The delivery itself still ends normally; the failure is to be found in errorMessage()
        // alone.
        test::awaitTask(delivered(notifier->notify(task, makeRun(task, TaskRun::Status::succeeded, Uuid::random(), {}))));
        QCOMPARE(notifier->errorMessage(),
                 std::optional<std::string>("The task finished, but its notification could not be delivered."));

        // The same notifier is used before and after the server appears, so it has to find a
        // server that starts late without being created again.
        m_server = m_bus.startMock(QStringLiteral("notification_daemon"), notifications);
        QVERIFY(m_server);
        const auto grantedNow = test::awaitTask(notifier->requestAuthorization());
        QVERIFY(grantedNow && grantedNow->ok() && grantedNow->value());
        test::awaitTask(delivered(notifier->notify(task, makeRun(task, TaskRun::Status::succeeded, Uuid::random(), {}))));
        QCOMPARE(notifier->errorMessage(), std::nullopt);
        QCOMPARE(opened, 0);
    }

    void notificationCarriesTaskAndChatAndAClickOpensTheChat()
    {
        QVERIFY(m_server);
        // The log still holds the previous test's delivery, and one call is expected below.
        clearCalls();
        std::vector<Uuid> chats, tasks;
        auto notifier = UserNotificationTaskNotifier::create(
            m_bus.connect(), [&](Uuid id) { chats.push_back(id); }, [&](Uuid id) { tasks.push_back(id); });
        // The markup characters are there for the summary check: they have to arrive unescaped,
        // unlike those in a body.
        const auto task = makeTask("Morning <b>news</b> & more");
        const Uuid chat = Uuid::random();
        // This is the daemon's second notification. The first was the successful delivery in
        // deliveryFailureIsRecordedAndCleared, so the click below names number 2.
        test::awaitTask(delivered(notifier->notify(task, makeRun(task, TaskRun::Status::succeeded, chat, {}))));
        QCOMPARE(notifier->errorMessage(), std::nullopt);

        const auto calls = notifyCalls();
        QCOMPARE(calls.size(), std::size_t(1));
        QCOMPARE(calls[0].summary, QString::fromStdString(task.name)); // the summary is plain text
        QCOMPARE(calls[0].body, QStringLiteral("Succeeded. Result saved as a chat."));
        // A click on the notification itself is reported as the action "default", so without it in
        // the list there would be no click to answer.
        QVERIFY(calls[0].actions.contains(QStringLiteral("default")));
        QCOMPARE(calls[0].hints.value(QStringLiteral("x-quillmere-taskID")).toString(),
                 QString::fromStdString(task.id.toString()));
        QCOMPARE(calls[0].hints.value(QStringLiteral("x-quillmere-chatID")).toString(),
                 QString::fromStdString(chat.toString()));

        // The daemon numbers notifications from 1 in the order it gets them.
        serverSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {2u, QStringLiteral("default")});
        // The signal comes in through the event loop, so the test has to wait for it.
        QTRY_COMPARE_WITH_TIMEOUT(chats.size(), std::size_t(1), 30000);
        QCOMPARE(chats[0], chat);
        QVERIFY(tasks.empty());
    }

    // A failed run saved no chat: its click opens the task. A dismissal opens nothing, and neither
    // does another application's notification or a second click.
    void clicksOpenTheTaskAndDismissalsNothing()
    {
        QVERIFY(m_server);
        clearCalls();
        std::vector<Uuid> chats, tasks;
        auto notifier = UserNotificationTaskNotifier::create(
            m_bus.connect(), [&](Uuid id) { chats.push_back(id); }, [&](Uuid id) { tasks.push_back(id); });
        const auto dismissed = makeTask("Dismissed");
        const auto failed = makeTask("Failed");
        // The two deliveries are awaited one after the other, which fixes their numbers:
        // "Dismissed" is 3 and "Failed" is 4.
        test::awaitTask(delivered(notifier->notify(dismissed, makeRun(dismissed, TaskRun::Status::succeeded, Uuid::random(), {}))));
        test::awaitTask(delivered(notifier->notify(failed, makeRun(failed, TaskRun::Status::failed, {}, "Add credits <now> & retry."))));
        const auto calls = notifyCalls();
        QCOMPARE(calls.size(), std::size_t(2));
        // The daemon reads bodies as markup, so outside text arrives escaped.
        QCOMPARE(calls[1].body, QStringLiteral("Failed. Add credits &lt;now&gt; &amp; retry."));
        // With no chat the hint is left out altogether, not sent empty.
        QVERIFY(!calls[1].hints.contains(QStringLiteral("x-quillmere-chatID")));

        serverSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {3u, 2u}); // dismissed by the user
        // Number 3 was closed just before, so this click must find nothing to open, although the
        // notification had a chat.
        serverSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {3u, QStringLiteral("default")});
        // 99 is a number this notifier was not given, as when another application's notification
        // is clicked.
        serverSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {99u, QStringLiteral("default")});
        serverSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {4u, QStringLiteral("default")});
        // The first click on 4 uses it up, so this one must not open the task again.
        serverSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {4u, QStringLiteral("default")});
        QTRY_COMPARE_WITH_TIMEOUT(tasks.size(), std::size_t(1), 30000);
        QCOMPARE(tasks[0], failed.id);
        // Signals arrive in order; let the ones after the click be delivered too.
        const auto answered = test::awaitTask(notifier->requestAuthorization());
        QVERIFY(answered);
        // Runs whatever is still queued after the answer, so a wrong second opening would be
        // counted before the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(tasks.size(), std::size_t(1));
        QVERIFY(chats.empty());
    }

    // Only the caller's share keeps the notifier; a notification in flight keeps it alive.
    void notifierReleasedWhileDelivering()
    {
        QVERIFY(m_server);
        auto notifier = UserNotificationTaskNotifier::create(m_bus.connect(), [](Uuid) {}, [](Uuid) {});
        const auto task = makeTask("Released");
        auto delivery = notifier->notify(task, makeRun(task, TaskRun::Status::succeeded, Uuid::random(), {}));
        // A weak pointer shows whether the notifier is still alive without keeping it so.
        std::weak_ptr<UserNotificationTaskNotifier> weak = notifier;
        notifier.reset();
        // In flight, the delivery keeps it. (On a busy machine both of the bus's answers can be in
        // before notify() looks for the first: the delivery has then ended, and let it go.)
        QCOMPARE(weak.expired(), delivery.isReady());
        test::awaitTask(delivered(std::move(delivery)));
        // Once the delivery has ended nothing may still hold a share, or the notifier would
        // outlive its owner.
        QVERIFY(weak.expired());
    }
};

// The guiless form makes a QCoreApplication: D-Bus needs an event loop but no display.
QTEST_GUILESS_MAIN(tst_UserNotificationTaskNotifier)
#include "tst_UserNotificationTaskNotifier.moc"
