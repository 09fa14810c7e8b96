// test-needs: secret-service
// What the scheduling model's callbacks do to the application: the retry of the scheduling screens
// while no account is attached, and a click on a run's notification, against the development
// service, the session's Secret Service and a notification server on a private bus.

#include "AppFixture.h"

#include "Quillmere/App/AppNotifications.h"

#include "QuillmereKit/Scheduling/CronExpression.h"
#include "QuillmereKit/Scheduling/ScheduledTask.h"

#include "Scheduling/SchedulerTesting.h"
#include "common/ManualSchedulerClock.h"
#include "common/PrivateBus.h"

#include <QDBusArgument>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;

namespace {

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 takes the emptied identifier for an uninitialized string when the account is copied.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
qmdev::DevAccount accountWithoutIdentifier()
{
    qmdev::DevAccount account;
    account.id.reset();
    return account;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::size_t accountRequests(const AppFixture& app) { return app.service.requestCount("GET", "/api/account"); }

} // namespace

class tst_ApplicationModelScheduling : public QObject {
    Q_OBJECT
    PrivateBus m_bus;

    // The model as AppFixture builds it, its scheduler on a clock the test holds and its run
    // notifications going to this test's notification server.
    ApplicationModel& build(AppFixture& app)
    {
        auto options = app.options();
        options.schedulingEnvironment = SchedulingModel::Environment{
            std::make_shared<ManualSchedulerClock>(utc(2026, 5, 4, 8, 30), date::locate_zone("UTC")), m_bus.connect(),
            {}};
        auto built = ApplicationModel::make(std::move(options));
        if (!built)
            qFatal("the application model could not be built: %s", built.error().description().c_str());
        app.model = std::move(*built);
        app.passSteps = std::make_unique<QSignalSpy>(app.model.get(), &ApplicationModel::signedInPassStep);
        app.model->auth().setBrowserOpener([&app](const QUrl& page) { return app.browser.open(page); });
        return *app.model;
    }

    // Signs in as an account whose identifier the service does not give: no local data is opened.
    void signInWithoutAnAccount(AppFixture& app)
    {
        app.service.setAccount(accountWithoutIdentifier());
        QVERIFY(app.signIn());
        app.settle();
        QVERIFY(!app.model->scheduling().accountID());
        app.model->scheduling().setErrorMessage(std::nullopt);
    }

    std::size_t notificationCount()
    {
        return test::PrivateBus::methodCalls(m_bus.connect(), notifications, notificationsPath,
                                             QStringLiteral("Notify"))
            .size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.start());
        QVERIFY(m_bus.startMock(QStringLiteral("notification_daemon"), notifications));
    }

    void theRetryWhileSignedOutAsksNothing()
    {
        AppFixture app;
        auto& model = build(app);
        QSignalSpy refreshing(&model.account(), &AccountModel::isRefreshingChanged);
        awaitTask(model.scheduling().reload());
        QCOMPARE(refreshing.count(), 0);
        QCOMPARE(accountRequests(app), std::size_t(0));
        QVERIFY(!model.scheduling().errorMessage());
        QVERIFY(!model.scheduling().accountID());
    }

    // Signed in, but the account came without an identifier: the retry loads it again and, still
    // without one, shows the account's own error or the fixed sentence.
    void theRetrySaysWhyThereIsNoAccount_data()
    {
        QTest::addColumn<bool>("serviceFails");
        QTest::addRow("no identifier") << false;
        QTest::addRow("the account cannot be loaded") << true;
    }
    void theRetrySaysWhyThereIsNoAccount()
    {
        QFETCH(bool, serviceFails);
        AppFixture app;
        auto& model = build(app);
        signInWithoutAnAccount(app);
        const std::size_t before = accountRequests(app);
        if (serviceFails) {
            qmdev::CannedResponse failure;
            failure.status = 503;
            failure.body = R"({"error":{"message":"The account service is resting."}})";
            app.service.addCannedResponse("GET", "/api/account", failure);
        }
        awaitTask(model.scheduling().reload());
        QCOMPARE(accountRequests(app), before + 1);
        QVERIFY(model.account().errorMessage().has_value() == serviceFails);
        const std::string expected = serviceFails ? *model.account().errorMessage()
                                                  : std::string(ApplicationModel::accountUnavailable);
        QCOMPARE(model.scheduling().errorMessage(), std::optional(expected));
        QVERIFY(!model.scheduling().accountID());
    }

    // Once the service names the account, the retry opens its local data and starts its scheduler.
    void theRetryActivatesTheAccountOnceItIsKnown()
    {
        AppFixture app;
        auto& model = build(app);
        signInWithoutAnAccount(app);
        app.service.setAccount(qmdev::DevAccount{});
        awaitTask(model.scheduling().reload());
        app.settle();
        QVERIFY(model.localData());
        QVERIFY(model.scheduling().isStarted());
        QCOMPARE(model.scheduling().accountID(), std::optional(model.localData()->context()));
        QVERIFY(!model.scheduling().errorMessage());
    }

    // A click on the notification of a run without a result chat selects its task and asks for the
    // scheduled tasks to be shown.
    void aClickedTaskNotificationShowsTheScheduledTasks()
    {
        AppFixture app;
        auto& model = build(app);
        QVERIFY(app.signIn());
        app.settle();
        QVERIFY(model.scheduling().isStarted());
        QSignalSpy shown(&ui::AppNotifications::instance(), &ui::AppNotifications::showScheduledTasks);

        const ScheduledTask task{.id = Uuid::random(), .name = "Unavailable", .prompt = "Say hello.",
                                 .agentID = {}, .model = std::string("dev/no-such-model"), .projectID = {},
                                 .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = true,
                                 .createdAt = utc(2026, 5, 4, 8, 30)};
        const std::size_t before = notificationCount();
        QM_VERIFY_OK(*awaitTask(model.scheduling().save(task)));
        QM_VERIFY_OK(*awaitTask(model.scheduling().runNow(task.id)));
        QTRY_COMPARE_WITH_TIMEOUT(notificationCount(), before + 1, 60000);
        QCOMPARE(shown.count(), 0);
        QVERIFY(PrivateBus::emitSignal(m_bus.connect(), notifications, notificationsPath, notifications,
                                       QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                       {uint(before + 1), QStringLiteral("default")}));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        QCOMPARE(model.scheduling().selectedTaskID(), std::optional(task.id));
    }

    // A run that succeeds puts the chat it saved into the saved-chat list, and a click on its
    // notification opens that chat as the main chat.
    void aSucceededRunListsItsChatAndItsNotificationOpensIt()
    {
        AppFixture app;
        auto& model = build(app);
        QVERIFY(app.signIn());
        app.settle();
        QVERIFY(model.scheduling().isStarted());
        QVERIFY(model.savedChats().empty());

        const ScheduledTask task{.id = Uuid::random(), .name = "Greeting", .prompt = "Say hello.",
                                 .agentID = {}, .model = std::string("dev/echo"), .projectID = {},
                                 .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = true,
                                 .createdAt = utc(2026, 5, 4, 8, 30)};
        const std::size_t before = notificationCount();
        QM_VERIFY_OK(*awaitTask(model.scheduling().save(task)));
        QM_VERIFY_OK(*awaitTask(model.scheduling().runNow(task.id)));
        const auto chatOfRun = [&]() -> std::optional<Uuid> {
            for (const auto& run : model.scheduling().runs())
                if (run.taskID == task.id && run.status == TaskRun::Status::succeeded)
                    return run.chatID;
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(chatOfRun().has_value(), 60000);
        const Uuid chatID = *chatOfRun();
        QTRY_VERIFY_WITH_TIMEOUT(!model.savedChats().empty(), 60000);
        QCOMPARE(model.savedChats().front().id, chatID);

        QTRY_COMPARE_WITH_TIMEOUT(notificationCount(), before + 1, 60000);
        QVERIFY(model.chat().savedID() != std::optional(chatID));
        QVERIFY(PrivateBus::emitSignal(m_bus.connect(), notifications, notificationsPath, notifications,
                                       QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                       {uint(before + 1), QStringLiteral("default")}));
        QTRY_COMPARE_WITH_TIMEOUT(model.chat().savedID(), std::optional(chatID), 60000);
        QCOMPARE(model.chat().conversation().turns.front().user, std::string("Say hello."));
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationModelScheduling)
#include "tst_ApplicationModelScheduling.moc"
