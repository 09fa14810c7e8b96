// The scheduling model over real account stores (test-needs: secret-service), the development
// service and a clock the test moves: attaching and detaching accounts, the order of queued
// switches, failures at each step, the task and agent operations and what a switch does to them.
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/Scheduler.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include "Scheduling/SchedulerTesting.h"
#include "Scheduling/StoreTesting.h"
#include "common/AwaitTask.h"
#include "common/ManualSchedulerClock.h"
#include "common/PrivateBus.h"
#include "common/ServiceFixture.h"

#include <QAbstractItemModelTester>
#include <QDBusArgument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace qm;
using test::utc;

namespace {

// One string serves as the bus name the mock server takes and as the interface whose ActionInvoked
// signal click() emits, since the desktop notification service uses the same name for both.
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// The expected sentences come from the error types themselves, so rewording a description does not
// break the comparisons. The tests compare text because the model exposes its error as a string.
const std::string lockedSentence = LocalPrivacyError{LocalPrivacyError::locked}.description();
const std::string notStartedSentence = SchedulerError{SchedulerError::notStarted}.description();

// Builds a task that fires daily at 09:00. Rig's clock starts at 08:30 UTC on 4 May 2026, so the
// first fire lies thirty minutes ahead and a test makes it due by moving the clock past nine. It
// has no agent and no project and does not notify; a test that needs one of these sets it on the
// returned copy.
ScheduledTask makeTask(std::string name, Instant createdAt)
{
    return ScheduledTask{.id = Uuid::random(), .name = std::move(name), .prompt = "Say hello.", .agentID = {},
                         .model = std::string("dev/echo"), .projectID = {},
                         .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = false,
                         .createdAt = createdAt};
}

// The instructions "Be brief." double as a marker: aRunTakesItsAgentsProject looks for them in the
// chat request to tell the agent's run from the plain one. Change both places together.
Agent makeAgent(std::string name)
{
    return Agent{.id = Uuid::random(), .name = std::move(name), .instructions = "Be brief.", .model = "dev/echo",
                 .temperature = {}, .projectID = {}};
}

// True for a failure with exactly this sentence. The success test comes first, so error() is never
// asked of a result that holds a value.
template <class T>
bool isError(const Result<T>& result, const std::string& sentence)
{
    return !result.ok() && result.error().description() == sentence;
}

} // namespace

// One model over the development service, with account stores under a temporary root.
struct Rig {
    // Declared ahead of the model, which is built on the fixture's client: members are destroyed
    // in reverse order, so the service outlives the model.
    test::ServiceFixture fixture;
    QTemporaryDir root;
    // The UTC zone makes the cron hour and the expected instants agree: nine o'clock in the task
    // is 09:00 in utc(...).
    std::shared_ptr<test::ManualSchedulerClock> clock =
        std::make_shared<test::ManualSchedulerClock>(utc(2026, 5, 4, 8, 30), date::locate_zone("UTC"));
    std::shared_ptr<AgentStore> appAgents;
    // Held by pointer so that a test can destroy the model early; the destructor therefore checks
    // for null.
    std::unique_ptr<SchedulingModel> model;
    // Every list the model shows runs under the item model tester through every test.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> listTesters;
    // Sticky: once a comparison has failed it stays true, and the destructor turns it into a test
    // failure.
    bool listsDiffered = false;
    // Each call of the scheduler callback adds one entry, null included, so an ordinary attachment
    // leaves two: null, then the new scheduler.
    std::vector<std::shared_ptr<Scheduler>> schedulersHandedOver;
    // A copy of each account's data that open() handed out, kept so the destructor can close it
    // after the model has let go of it.
    std::vector<LocalAccountData> opened;
    int runsCompleted = 0;
    int retries = 0;

    // Without arguments the model gets no notification bus and an empty settings opener. Both are
    // passed on unchanged in the environment, next to the hand-moved clock.
    explicit Rig(std::optional<QDBusConnection> bus = std::nullopt, std::function<bool()> openSettings = {})
    {
        // Uses the same root and keyring as the stores that open() creates.
        appAgents = std::make_shared<AgentStore>(rootPath(), std::nullopt, test::keyring());
        SchedulingModel::Environment environment{clock, bus, std::move(openSettings)};
        model = std::make_unique<SchedulingModel>(*fixture.client, appAgents, std::move(environment));
        // The testers get no parent, so the vector owns them. In QtTest mode an inconsistent row
        // signal fails the test that is running at that moment.
        for (QAbstractItemModel* list : std::initializer_list<QAbstractItemModel*>{
                 model->taskList(), model->runList(), model->agentList(), model->projectList()})
            listTesters.push_back(std::make_unique<QAbstractItemModelTester>(
                list, QAbstractItemModelTester::FailureReportingMode::QtTest));
        // The lists show exactly what the model holds, after every change.
        const auto compare = [this] {
            // All four lists are compared on each of the four signals, so a signal sent for one
            // list while another is out of step is noticed too. The old value comes first, which
            // keeps a mismatch recorded even when the lists agree again later.
            listsDiffered = listsDiffered || model->taskList()->rows() != model->tasks()
                || model->runList()->rows() != model->runs() || model->agentList()->rows() != model->agents()
                || model->projectList()->rows() != model->projects();
        };
        for (auto signal : {&SchedulingModel::tasksChanged, &SchedulingModel::runsChanged,
                            &SchedulingModel::agentsChanged, &SchedulingModel::projectsChanged})
            QObject::connect(model.get(), signal, compare);
        // Takes the pointer as it comes. The tests read the sequence of null and non-null entries
        // as the history of switches.
        model->setOnSchedulerChanged([this](std::shared_ptr<Scheduler> scheduler) {
            schedulersHandedOver.push_back(std::move(scheduler));
        });
        // The callback must be a coroutine. This one counts and finishes without suspending, so it
        // adds no delay to the model's work.
        model->setOnRunCompleted([this]() -> QCoro::Task<void> {
            ++runsCompleted;
            co_return;
        });
        model->setOnRetryStart([this]() -> QCoro::Task<void> {
            ++retries;
            co_return;
        });
    }
    // Detaches first and closes the stores afterwards, so the scheduler is shut down while its
    // stores are still open. Detaching in the body also matters for the callbacks: the vector and
    // flag they write to are declared after the model and would be gone by the time the model's
    // own destructor ran.
    ~Rig()
    {
        if (model) {
            test::awaitTask(model->setAccount(std::nullopt));
            if (listsDiffered)
                QTest::qFail("a list model differed from the model's list", __FILE__, __LINE__);
        }
        for (auto& data : opened)
            test::awaitTask(data.close());
    }

    std::filesystem::path rootPath() const { return root.path().toStdString(); }

    // Combines the service's address with an account id, by default the id the service itself
    // reports. Runs ask the service for its account, so the default lets them pass while a random
    // id gives a different account. The default needs the service to report a valid id at the time
    // of the call; a test that removes the id opens its data first.
    LocalAccountContext context(std::optional<Uuid> accountID = std::nullopt) const
    {
        const Uuid id = accountID ? *accountID : *Uuid::parse(*fixture.service.account().id);
        return *LocalAccountContext::make(QUrl(QString::fromStdString(fixture.service.baseUrl())), id);
    }
    // The development account's local data, or another account's.
    LocalAccountData open(std::optional<Uuid> accountID = std::nullopt)
    {
        // The caller gets a copy, so later calls may grow the vector without disturbing data a
        // test already holds.
        opened.emplace_back(rootPath(), context(accountID), test::keyring());
        return opened.back();
    }
    // Returns when the switch has ended, whether or not it worked. A failed attachment shows in
    // the model's errorMessage(), not here.
    void attach(const LocalAccountData& data) { test::awaitTask(model->setAccount(data)); }
};

// Each test builds its own Rig, with its own service, stores, clock and model. The private bus is
// the one thing the tests share, so a test that starts a server on it has to stop it again.
class tst_SchedulingModel : public QObject {
    Q_OBJECT
    // The session bus of the notification tests, where a notification server comes and goes.
    test::PrivateBus m_bus;

    // Counts the Notify calls recorded for the server on the private bus. The number grows during
    // a test, so waiting for 1 and then 2 tells the first notification from the second.
    std::size_t notificationCount()
    {
        return test::PrivateBus::methodCalls(m_bus.connect(), notifications, notificationsPath,
                                             QStringLiteral("Notify"))
            .size();
    }
    // Plays the server's part in a click: ActionInvoked carries the notification's number (u) and
    // the action's key (s), and "default" is the key for a click on the notification itself.
    void click(uint notification)
    {
        QVERIFY(test::PrivateBus::emitSignal(m_bus.connect(), notifications, notificationsPath, notifications,
                                             QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                             {notification, QStringLiteral("default")}));
    }

private Q_SLOTS:
    // Runs once, before the tests. If the bus does not start, QtTest runs none of them.
    void initTestCase() { QVERIFY(m_bus.start()); }

    void startsDetached()
    {
        Rig rig;
        const auto& model = *rig.model;
        QVERIFY(model.tasks().empty() && model.runs().empty() && model.agents().empty());
        QVERIFY(model.nextRunDates().empty() && model.runningTaskIDs().empty() && model.queuedTaskIDs().empty());
        QVERIFY(!model.isStarted() && !model.isLoading() && !model.isMutating() && !model.notificationsDenied());
        QVERIFY(!model.errorMessage() && !model.selectedTaskID() && !model.scheduler() && !model.accountID());
        // Nothing was read or asked for.
        QCOMPARE(rig.fixture.service.requestCount(), std::size_t(0));
    }

    // Covers a plain attachment: the flags, the handover sequence, the loaded agents and the
    // clearing of an old error.
    void attachingStartsTheAccountsScheduler()
    {
        Rig rig;
        auto data = rig.open();
        const Agent agent = makeAgent("Writer");
        // Written straight to the account's store before the model knows the account, so the agent
        // can reach the model's list only by being loaded during the attachment.
        QM_VERIFY_OK(*test::awaitTask(data.agents().upsert(agent)));
        // Set so that the check further down shows the attachment clearing it.
        rig.model->setErrorMessage("An earlier failure.");
        QSignalSpy loading(rig.model.get(), &SchedulingModel::isLoadingChanged);

        rig.attach(data);
        QVERIFY(rig.model->isStarted());
        QVERIFY(!rig.model->isLoading());
        QCOMPARE(loading.count(), 2); // on while loading, then off
        QVERIFY(rig.model->scheduler());
        // Every transition first tells that there is no scheduler, then hands over the new one.
        QCOMPARE(rig.schedulersHandedOver,
                 (std::vector<std::shared_ptr<Scheduler>>{nullptr, rig.model->scheduler()}));
        QCOMPARE(rig.model->agents(), std::vector<Agent>{agent});
        QCOMPARE(rig.model->accountID(), std::optional(data.context()));
        QVERIFY(!rig.model->errorMessage());
        QCOMPARE(rig.runsCompleted, 0);
    }

    void theSameStartedAccountChangesNothing()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        rig.model->setErrorMessage("Kept.");
        // The spies are created after the first attachment and so count only what the second one
        // emits.
        QSignalSpy errors(rig.model.get(), &SchedulingModel::errorMessageChanged);
        QSignalSpy schedulers(rig.model.get(), &SchedulingModel::schedulerChanged);
        QSignalSpy started(rig.model.get(), &SchedulingModel::isStartedChanged);
        const auto scheduler = rig.model->scheduler();

        rig.attach(data);
        // Counts cannot be negative, so a sum of zero means that none of the three signals was
        // sent.
        QCOMPARE(errors.count() + schedulers.count() + started.count(), 0);
        QCOMPARE(rig.model->scheduler(), scheduler);
        QCOMPARE(rig.model->errorMessage(), std::optional<std::string>("Kept."));
        // Still the null and the scheduler of the first attachment.
        QCOMPARE(rig.schedulersHandedOver.size(), std::size_t(2));
    }

    // Detaching empties the model and drops the selection but, unlike attaching, leaves the error
    // message alone.
    void detachingShutsTheSchedulerDown()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        const auto task = makeTask("Morning", rig.clock->now());
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(task)));
        rig.model->setSelectedTaskID(task.id);
        QCOMPARE(rig.model->tasks().size(), std::size_t(1));
        // Kept so that the old scheduler can still be asked for work once the model has dropped
        // it.
        const auto scheduler = rig.model->scheduler();
        rig.model->setErrorMessage("Kept.");

        test::awaitTask(rig.model->setAccount(std::nullopt));
        QVERIFY(!rig.model->scheduler() && !rig.model->isStarted() && !rig.model->accountID());
        // Two entries from the attachment and one null from the detachment; no scheduler follows
        // it.
        QCOMPARE(rig.schedulersHandedOver.size(), std::size_t(3));
        QCOMPARE(rig.schedulersHandedOver[2], nullptr);
        QVERIFY(rig.model->tasks().empty() && rig.model->agents().empty() && rig.model->nextRunDates().empty());
        QVERIFY(!rig.model->selectedTaskID());
        QCOMPARE(rig.model->errorMessage(), std::optional<std::string>("Kept."));
        // The old scheduler is stopped for good; its task stays in the account's store.
        QVERIFY(isError(*test::awaitTask(scheduler->upsert(task)), SchedulerError{SchedulerError::stopped}.description()));
        // Reads through the test's own handle: the model no longer has the account, but the store
        // is still open.
        const auto stored = *test::awaitTask(data.tasks().load());
        QM_VERIFY_OK(stored);
        QCOMPARE(stored->schedules.tasks.size(), std::size_t(1));

        // Detaching again changes nothing.
        QSignalSpy schedulers(rig.model.get(), &SchedulingModel::schedulerChanged);
        test::awaitTask(rig.model->setAccount(std::nullopt));
        QCOMPARE(schedulers.count(), 0);
        QCOMPARE(rig.schedulersHandedOver.size(), std::size_t(3));
    }

    // A, B and C asked while A runs: A is carried out, B finds itself superseded, C is carried
    // out, and every caller returns.
    void onlyTheNewestWaitingSwitchActs()
    {
        Rig rig;
        auto first = rig.open(Uuid::random());
        auto second = rig.open(Uuid::random());
        auto third = rig.open(Uuid::random());
        std::vector<std::optional<LocalAccountContext>> attached;
        // Locals go in reverse order, so this object is destroyed before the vector and the Rig
        // after it. The Rig's destructor detaches and changes the account once more; without this
        // context object that signal would write to a vector that is gone.
        QObject listening; // ends the connection before `attached` goes
        connect(rig.model.get(), &SchedulingModel::accountIDChanged, &listening,
                [&] { attached.push_back(rig.model->accountID()); });

        bool firstDone = false, secondDone = false, thirdDone = false;
        // Sets a flag when the switch has returned to its caller. The task is taken by value so
        // that the coroutine owns it while it waits; the flag is a reference and has to outlive
        // the wait.
        auto track = [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
            co_await task;
            done = true;
        };
        // QCoro tasks start running when called, so A gets as far as its first wait before B and C
        // are even asked for. They are then both waiting behind it.
        auto a = track(rig.model->setAccount(first), firstDone);
        auto b = track(rig.model->setAccount(second), secondDone);
        auto c = track(rig.model->setAccount(third), thirdDone);
        // No switch may have finished yet, otherwise the three would not overlap and the test
        // would show nothing about the queue.
        QVERIFY(!firstDone && !secondDone && !thirdDone);
        QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone && thirdDone, 60000);

        // The second account never appears: a superseded switch does not even announce its account
        // for a moment.
        QCOMPARE(attached, (std::vector<std::optional<LocalAccountContext>>{first.context(), third.context()}));
        QVERIFY(rig.model->isStarted());
        QCOMPARE(rig.model->accountID(), std::optional(third.context()));
        QCOMPARE(rig.schedulersHandedOver.size(), std::size_t(4)); // none, first's, none, third's
        QCOMPARE(rig.schedulersHandedOver[2], nullptr);
        QCOMPARE(rig.schedulersHandedOver[3], rig.model->scheduler());
    }

    void closedStoresFailTheAttachment()
    {
        Rig rig;
        auto data = rig.open();
        // Closed before it is attached, so the first load from it fails as locked.
        test::awaitTask(data.close());
        rig.attach(data);
        QCOMPARE(rig.model->errorMessage(), std::optional(lockedSentence));
        QVERIFY(!rig.model->isStarted() && !rig.model->isLoading() && !rig.model->scheduler());
        // The account stays set although the attachment failed, so the model still knows which one
        // it was asked for.
        QCOMPARE(rig.model->accountID(), std::optional(data.context()));
        // The null that opens the switch is all that is handed over, as no scheduler was made.
        QCOMPARE(rig.schedulersHandedOver, (std::vector<std::shared_ptr<Scheduler>>{nullptr}));

        // Attaching the same account again is tried again, since it has not started.
        auto reopened = rig.open();
        // Same context as before, yet not a no-op: what makes an attachment a no-op is that the
        // same account has already started, see theSameStartedAccountChangesNothing.
        rig.attach(reopened);
        QVERIFY(rig.model->isStarted());
        QVERIFY(!rig.model->errorMessage());
    }

    // The task record cannot be read: the agents load, the scheduler fails to start and stays,
    // unstarted and not handed over; wakes do nothing, and the retry detaches and attaches again.
    void aStartFailureKeepsTheUnstartedScheduler()
    {
        Rig rig;
        auto data = rig.open();
        const Agent agent = makeAgent("Writer");
        QM_VERIFY_OK(*test::awaitTask(data.agents().upsert(agent)));
        // Replaces the task record with an empty object, which the task store does not accept,
        // while the agents' record stays readable. That separates a failure to start from a
        // failure to load anything at all.
        test::putJson(rig.rootPath(), data.context(), TaskStore::tasksRecord, Json::object());

        rig.attach(data);
        QVERIFY(rig.model->scheduler());
        QVERIFY(!rig.model->isStarted() && !rig.model->isLoading());
        QCOMPARE(rig.model->agents(), std::vector<Agent>{agent});
        QVERIFY(rig.model->errorMessage());
        // The wording is taken from the model and not fixed here; later checks need it only to
        // stay the same.
        const std::string failure = *rig.model->errorMessage();
        QCOMPARE(rig.schedulersHandedOver, (std::vector<std::shared_ptr<Scheduler>>{nullptr}));

        QSignalSpy runs(rig.model.get(), &SchedulingModel::runsChanged);
        // A wake can arrive by the clock's signal or by a direct call. Both are tried, and neither
        // may replace the start error with another.
        Q_EMIT rig.clock->woke();
        test::awaitTask(rig.model->handleWake());
        QCOMPARE(rig.model->errorMessage(), std::optional(failure));

        // Holding the old pointer also keeps the old scheduler's memory in use, so the new one
        // cannot get the same address and the comparison below is reliable.
        const auto failed = rig.model->scheduler();
        QSignalSpy schedulers(rig.model.get(), &SchedulingModel::schedulerChanged);
        test::awaitTask(rig.model->reload());
        QVERIFY(rig.model->scheduler() && rig.model->scheduler() != failed);
        QVERIFY(schedulers.count() >= 2); // removed, then a new one
        QVERIFY(!rig.model->isStarted());
        // The record is still unreadable, so the second start fails with the same sentence.
        QCOMPARE(rig.model->errorMessage(), std::optional(failure));
        // The retry callback is for a model without an account. Here the account is known, so
        // reload() attaches it again by itself.
        QCOMPARE(rig.retries, 0);
    }

    // The counterpart of the reload above: with nothing to attach, the model turns to the retry
    // callback, once, and stays without an account.
    void reloadWithoutAnAccountAsksForOne()
    {
        Rig rig;
        test::awaitTask(rig.model->reload());
        QCOMPARE(rig.retries, 1);
        QVERIFY(!rig.model->accountID());
    }

    // ---- task operations ----

    void taskOperationsNeedAStartedScheduler()
    {
        Rig rig;
        const auto task = makeTask("Morning", rig.clock->now());
        QSignalSpy mutating(rig.model.get(), &SchedulingModel::isMutatingChanged);
        QVERIFY(isError(*test::awaitTask(rig.model->save(task)), notStartedSentence));
        QVERIFY(isError(*test::awaitTask(rig.model->runNow(task.id)), notStartedSentence));
        rig.model->setSelectedTaskID(task.id);
        test::awaitTask(rig.model->remove(task));
        QVERIFY(!rig.model->errorMessage());
        // The removal was not carried out, so the selection is kept.
        QCOMPARE(rig.model->selectedTaskID(), std::optional(task.id));
        test::awaitTask(rig.model->setEnabled(task, false));
        QCOMPARE(rig.model->errorMessage(), std::optional(notStartedSentence));
        // The refusal comes before the model marks itself as busy, so a view watching isMutating
        // sees no flicker.
        QCOMPARE(mutating.count(), 0);
    }

    // Follows one task through its life. Each step builds on the state left by the one before, so
    // their order matters.
    void aTaskIsSavedPausedRunAndDeleted()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        auto task = makeTask("Morning", rig.clock->now());
        QSignalSpy mutating(rig.model.get(), &SchedulingModel::isMutatingChanged);
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(task)));
        // One change when the save begins and one when it ends.
        QCOMPARE(mutating.count(), 2);
        QVERIFY(!rig.model->isMutating());
        QCOMPARE(rig.model->tasks(), std::vector<ScheduledTask>{task});
        // The clock stands at 08:30, so the next 09:00 is still the same day.
        QCOMPARE(rig.model->nextRunDates().at(task.id), utc(2026, 5, 4, 9));
        QCOMPARE(rig.model->status(task), std::string("Active"));

        test::awaitTask(rig.model->setEnabled(task, false));
        // Read from the model, because the local task is a copy and still says enabled.
        QVERIFY(!rig.model->tasks().at(0).enabled);
        QCOMPARE(rig.model->status(rig.model->tasks().at(0)), std::string("Paused"));
        QVERIFY(!rig.model->errorMessage());

        // A paused task runs now like any other; the run's chat is saved and told about once.
        QM_VERIFY_OK(*test::awaitTask(rig.model->runNow(task.id)));
        // The run is listed as soon as runNow() returns; its outcome comes later, which is why the
        // next lines wait.
        QCOMPARE(rig.model->history(task.id).size(), std::size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->history(task.id).at(0).status == TaskRun::Status::succeeded, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.runsCompleted, 1, 60000);
        QVERIFY(rig.model->history(task.id).at(0).chatID);
        QCOMPARE(rig.fixture.service.savedChatCount(), std::size_t(1));
        QVERIFY(rig.model->history(Uuid::random()).empty());

        // A second run: told about once more, not again for the first, which every state still lists.
        QM_VERIFY_OK(*test::awaitTask(rig.model->runNow(task.id)));
        // The size is checked along with the status, because until the second run is listed the
        // first one already answers as succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->history(task.id).size() == 2
                                     && rig.model->history(task.id).at(0).status == TaskRun::Status::succeeded,
                                 60000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.runsCompleted, 2, 60000);

        // Selects an id that belongs to no listed task. Removing a different task still leaves
        // nothing selected.
        rig.model->setSelectedTaskID(Uuid::random());
        test::awaitTask(rig.model->remove(rig.model->tasks().at(0)));
        QVERIFY(rig.model->tasks().empty());
        QVERIFY(!rig.model->selectedTaskID());
        QCOMPARE(rig.model->history(task.id).size(), std::size_t(2)); // its past runs stay
        QCOMPARE(rig.runsCompleted, 2);
    }

    // The scheduler is started here, so the refusal is about the task and not about the scheduler,
    // and the busy flag is off again afterwards.
    void runNowForAnUnknownTaskFails()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        QVERIFY(isError(*test::awaitTask(rig.model->runNow(Uuid::random())),
                        SchedulerError{SchedulerError::taskNotFound}.description()));
        QVERIFY(!rig.model->isMutating());
    }

    // ---- agent operations ----

    void agentsAreSavedAndDeleted()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        const Agent first = makeAgent("First"), second = makeAgent("Second");
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(first)));
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(second)));
        // Agents are listed in the order they were saved here.
        QCOMPARE(rig.model->agents(), (std::vector<Agent>{first, second}));

        // Beyond the store's limits: the store's error, and the list as it was.
        Agent tooLong = makeAgent(std::string(801, 'a'));
        QVERIFY(isError(*test::awaitTask(rig.model->save(tooLong)),
                        LocalPrivacyError{LocalPrivacyError::invalidRecord}.description()));
        QCOMPARE(rig.model->agents(), (std::vector<Agent>{first, second}));
        QVERIFY(!rig.model->isMutating());

        // remove() has no result to return; success shows as a shorter list and an empty error
        // message.
        test::awaitTask(rig.model->remove(first));
        QCOMPARE(rig.model->agents(), std::vector<Agent>{second});
        QVERIFY(!rig.model->errorMessage());

        // A closed store: the fixed sentence, not the store's.
        test::awaitTask(data.close());
        test::awaitTask(rig.model->remove(second));
        QCOMPARE(rig.model->errorMessage(), std::optional<std::string>(SchedulingModel::agentDeleteFailed));
        // The agent was not deleted, so it must not vanish from the list either.
        QCOMPARE(rig.model->agents(), std::vector<Agent>{second});
    }

    // A switch while a save waits on the scheduler: the save went through there, but the caller
    // is told it was cancelled and nothing of it reaches the model of the new account.
    void aSwitchDuringATaskSaveCancelsItsResult()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        auto other = rig.open(Uuid::random());
        const auto task = makeTask("Morning", rig.clock->now());

        std::optional<Result<void>> saved;
        // Keeps the save's result for later, since the test has to start the switch while the save
        // is still pending. An empty optional means that the caller has not been answered.
        auto collect = [](QCoro::Task<Result<void>> pending, std::optional<Result<void>>& out) -> QCoro::Task<void> {
            out.emplace(co_await pending);
        };
        auto saving = collect(rig.model->save(task), saved);
        // Confirms that the save is under way and not already finished when the switch begins.
        QVERIFY(rig.model->isMutating());
        test::awaitTask(rig.model->setAccount(other));
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 60000);
        QVERIFY(!saved->ok() && saved->error().is<CancellationError>());
        // The busy flag belongs to the model, not to an account, and must not stay on because the
        // save it stood for was overtaken.
        QVERIFY(!rig.model->isMutating());
        QVERIFY(rig.model->tasks().empty());
        QCOMPARE(rig.model->accountID(), std::optional(other.context()));
        // The task landed in the first account's store: the cancellation concerns the answer, not
        // the work.
        const auto stored = *test::awaitTask(data.tasks().load());
        QM_VERIFY_OK(stored);
        QCOMPARE(stored->schedules.tasks.size(), std::size_t(1));
    }

    // ---- wakes ----

    // The clock tells of a wake: the due fire is caught up and copied into the model at once.
    void aWakeCatchesUpDueTasks()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        const auto task = makeTask("Morning", rig.clock->now());
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(task)));

        // Five minutes past the fire. The run is still recorded for 09:00, the time it was due,
        // and the next fire moves to 09:00 on 5 May.
        rig.clock->set(utc(2026, 5, 4, 9, 5), false);
        test::awaitTask(rig.model->handleWake());
        QCOMPARE(rig.model->history(task.id).size(), std::size_t(1));
        QCOMPARE(rig.model->history(task.id)[0].scheduledFor, utc(2026, 5, 4, 9));
        QCOMPARE(rig.model->nextRunDates().at(task.id), utc(2026, 5, 5, 9));
        QTRY_COMPARE_WITH_TIMEOUT(rig.runsCompleted, 1, 60000);
    }

    void aWakeBeforeAnyAccountDoesNothing()
    {
        Rig rig;
        // Tries the wake signal, a change of time zone and a direct call. None has a scheduler to
        // act on, and none may report that as an error.
        Q_EMIT rig.clock->woke();
        rig.clock->setZone(date::locate_zone("Europe/Berlin"), true);
        test::awaitTask(rig.model->handleWake());
        QVERIFY(!rig.model->errorMessage() && rig.model->runs().empty());
    }

    // A wake whose answer arrives after a switch: its state is not applied, its error not shown.
    void aWakeAfterASwitchIsDropped()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        // The task becomes due once the clock is moved below, so a wake applied by mistake would
        // show up as a run in the model.
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(makeTask("Morning", rig.clock->now()))));
        auto other = rig.open(Uuid::random());
        rig.clock->set(utc(2026, 5, 4, 9, 5), false);

        bool woke = false;
        bool appliedLate = false;
        // Declared after the flag it guards, so the connection ends before the Rig's destructor
        // detaches and empties the lists.
        QObject listening;
        // Watches each change and not just the end state: old runs that appeared briefly and were
        // then cleared would be caught as well.
        connect(rig.model.get(), &SchedulingModel::runsChanged, &listening,
                [&] { appliedLate = appliedLate || !rig.model->runs().empty(); });
        // The closure is a temporary that is gone after this statement while the coroutine still
        // waits. It therefore captures nothing and takes what it needs as parameters, which live
        // in the coroutine's own frame.
        auto waking = [](QCoro::Task<void> pending, bool& done) -> QCoro::Task<void> {
            co_await pending;
            done = true;
        }(rig.model->handleWake(), woke);
        test::awaitTask(rig.model->setAccount(other));
        QTRY_VERIFY(woke);
        QVERIFY(!appliedLate);
        QVERIFY(rig.model->runs().empty() && rig.model->tasks().empty());
        QVERIFY(!rig.model->errorMessage());
    }

    // ---- the context of each run ----

    // A task without a project takes its agent's project: the project's instructions reach the
    // service with the run.
    void aRunTakesItsAgentsProject()
    {
        Rig rig;
        auto data = rig.open();
        Project project;
        project.id = Uuid::random();
        project.name = "Garden";
        project.instructions = "Mention the garden project.";
        // Project and agent are put in the stores before the attachment, so the model finds them
        // when it loads the account.
        QM_VERIFY_OK(*test::awaitTask(data.projects().upsert(project)));
        Agent agent = makeAgent("Gardener");
        agent.projectID = project.id;
        QM_VERIFY_OK(*test::awaitTask(data.agents().upsert(agent)));
        rig.attach(data);

        auto withAgent = makeTask("With agent", rig.clock->now());
        withAgent.agentID = agent.id;
        // With no model of its own, the task depends on its agent, which names "dev/echo".
        withAgent.model.reset();
        const auto plain = makeTask("Plain", rig.clock->now());
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(withAgent)));
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(plain)));
        QM_VERIFY_OK(*test::awaitTask(rig.model->runNow(withAgent.id)));
        QM_VERIFY_OK(*test::awaitTask(rig.model->runNow(plain.id)));
        // Two saved chats mean that both runs got through, so the requests can be counted and
        // compared.
        QTRY_COMPARE_WITH_TIMEOUT(rig.fixture.service.savedChatCount(), std::size_t(2), 60000);

        const auto chats = rig.fixture.service.requests("POST", "/api/chat");
        QCOMPARE(chats.size(), std::size_t(2));
        // Each run asked for the account once, in its context.
        QCOMPARE(rig.fixture.service.requestCount("GET", "/api/account"), std::size_t(2));
        for (const auto& chat : chats) {
            const Json body = Json::parse(chat.body);
            // The agent's instructions in the first message show which run sent the request, so
            // the test does not depend on the order in which the two arrive.
            const bool agentRun = body["messages"][0]["content"].get<std::string>().find("Be brief.") != std::string::npos;
            // The two must agree: the project's instructions are present in the agent's request
            // and absent from the plain one.
            QCOMPARE(chat.body.find("Mention the garden project.") != std::string::npos, agentRun);
        }
    }

    // The service answers for another account, or for none: the run fails as signed out and
    // never reaches the chat endpoint.
    void aRunForAnotherAccountFailsSignedOut_data()
    {
        QTest::addColumn<bool>("noIdentifier");
        QTest::addRow("another account") << false;
        QTest::addRow("no account identifier") << true;
    }
    void aRunForAnotherAccountFailsSignedOut()
    {
        QFETCH(bool, noIdentifier);
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        const auto task = makeTask("Morning", rig.clock->now());
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(task)));
        // Changed only after the attachment and the save have succeeded, so what fails is the run
        // itself. The attached context still holds the old id.
        auto account = rig.fixture.service.account();
        account.id = noIdentifier ? std::nullopt : std::optional(Uuid::random().toString());
        rig.fixture.service.setAccount(account);

        // Starting the run succeeds. The mismatch is found later and reported in the run's
        // history, not to the caller.
        QM_VERIFY_OK(*test::awaitTask(rig.model->runNow(task.id)));
        QTRY_VERIFY_WITH_TIMEOUT(rig.model->history(task.id).at(0).status == TaskRun::Status::failed, 60000);
        QCOMPARE(rig.model->history(task.id)[0].error,
                 std::optional(TaskRunnerError{TaskRunnerError::signedOut}.description()));
        // Refused by the run's context, the one question for the account.
        QCOMPARE(rig.fixture.service.requestCount("GET", "/api/account"), std::size_t(1));
        QCOMPARE(rig.fixture.service.requestCount("POST", "/api/chat"), std::size_t(0));
        // A failed run is not announced as completed.
        QCOMPARE(rig.runsCompleted, 0);
    }

    // ---- notifications ----

    void openingTheNotificationSettings()
    {
        bool opens = false;
        int asked = 0;
        // Stands in for the code that opens the desktop's settings. It reads the flag by
        // reference, so one Rig can show a refusal first and a success afterwards.
        Rig rig(std::nullopt, [&] {
            ++asked;
            return opens;
        });
        QVERIFY(!rig.model->openNotificationSettings());
        QCOMPARE(asked, 1);
        opens = true;
        QVERIFY(rig.model->openNotificationSettings());
        // A failure to open is told by the return value alone, even after the first attempt was
        // refused.
        QVERIFY(!rig.model->errorMessage());
    }

    // Each desktop's own settings, named the way XDG_CURRENT_DESKTOP lists them; nothing for the rest.
    void theNotificationSettingsOfEachDesktop_data()
    {
        QTest::addColumn<QString>("desktops");
        QTest::addColumn<QString>("first");
        const QString gnome = QStringLiteral("gnome-control-center notifications");
        QTest::newRow("GNOME") << QStringLiteral("GNOME") << gnome;
        QTest::newRow("Ubuntu's GNOME") << QStringLiteral("ubuntu:GNOME") << gnome;
        // Both desktops have settings of their own; the first one listed wins.
        QTest::newRow("Budgie before GNOME") << QStringLiteral("Budgie:GNOME") << QStringLiteral("budgie-control-center notifications");
        QTest::newRow("KDE Plasma") << QStringLiteral("KDE") << QStringLiteral("systemsettings kcm_notifications");
        QTest::newRow("Cinnamon") << QStringLiteral("X-Cinnamon") << QStringLiteral("cinnamon-settings notifications");
        QTest::newRow("Xfce") << QStringLiteral("XFCE") << QStringLiteral("xfce4-notifyd-config");
        QTest::newRow("MATE") << QStringLiteral("MATE") << QStringLiteral("mate-notification-properties");
        QTest::newRow("unknown") << QStringLiteral("sway") << QString();
        QTest::newRow("unset") << QString() << QString();
        // An entry has to match as a whole. Searching for the name anywhere in the text would
        // wrongly find GNOME here.
        QTest::newRow("a name inside another") << QStringLiteral("notgnome") << QString();
        // Splits into nothing but empty entries, which match no desktop.
        QTest::newRow("empty entries") << QStringLiteral("::") << QString();
    }

    void theNotificationSettingsOfEachDesktop()
    {
        QFETCH(QString, desktops);
        QFETCH(QString, first);
        const auto commands = SchedulingModel::notificationSettingsCommands(desktops);
        // Compares the preferred command alone, joined with spaces. No command at all becomes an
        // empty string, so the rows can state that case as well.
        QCOMPARE(commands.empty() ? QString() : commands.front().join(QLatin1Char(' ')), first);
    }

    // Denied means that no notification server runs on the session bus, nor can be started there.
    void notificationsAreDeniedWithoutANotificationServer()
    {
        // No server has been started for this test, so the first refresh must find the name
        // unowned.
        Rig rig(m_bus.connect());
        test::awaitTask(rig.model->refreshNotificationPermission());
        QVERIFY(rig.model->notificationsDenied());

        auto* server = m_bus.startMock(QStringLiteral("notification_daemon"), notifications);
        QVERIFY(server);
        test::awaitTask(rig.model->requestNotifications()); // no account: only the refresh
        QVERIFY(!rig.model->notificationsDenied());

        auto data = rig.open();
        rig.attach(data);
        // Repeats the check the other way round, now with an account attached: permission is
        // looked up anew on each request, so a server that leaves is noticed.
        m_bus.stopMock(server);
        test::awaitTask(rig.model->requestNotifications());
        QVERIFY(rig.model->notificationsDenied());
        QVERIFY(!rig.model->errorMessage());
    }

    // With no bus there is nobody to ask, and not knowing does not count as denied.
    void withoutANotificationBusNothingIsDenied()
    {
        Rig rig;
        auto data = rig.open();
        rig.attach(data);
        test::awaitTask(rig.model->requestNotifications());
        QVERIFY(!rig.model->notificationsDenied());
        QVERIFY(!rig.model->errorMessage());
    }

    // A click on a run's notification opens its result chat; on one without a chat, its task,
    // which is selected before the screen is asked to come forward.
    void aClickedRunNotificationOpensItsChatOrItsTask()
    {
        auto* server = m_bus.startMock(QStringLiteral("notification_daemon"), notifications);
        QVERIFY(server);
        Rig rig(m_bus.connect());
        std::vector<Uuid> openedChats;
        std::vector<std::optional<Uuid>> selectedWhenOpened;
        // Both callbacks only record, so the test can tell which of the two ways a click was
        // handled.
        rig.model->setOnOpenChat([&](Uuid chat) -> QCoro::Task<void> {
            openedChats.push_back(chat);
            co_return;
        });
        // Stores the selection as it is at the moment of the call. Reading it afterwards would not
        // show that the task was selected first.
        rig.model->setOnOpenTask([&] { selectedWhenOpened.push_back(rig.model->selectedTaskID()); });
        auto data = rig.open();
        rig.attach(data);

        auto answered = makeTask("Answered", rig.clock->now());
        answered.notify = true;
        auto unavailable = makeTask("Unavailable", rig.clock->now());
        unavailable.notify = true;
        // A model the service does not offer, so the run fails and leaves no chat to open.
        unavailable.model = "dev/no-such-model";
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(answered)));
        QM_VERIFY_OK(*test::awaitTask(rig.model->save(unavailable)));

        QM_VERIFY_OK(*test::awaitTask(rig.model->runNow(answered.id)));
        QTRY_COMPARE_WITH_TIMEOUT(notificationCount(), std::size_t(1), 60000);
        // The model follows the scheduler from the event loop: its history may show the run's chat
        // only after the notification is up.
        const auto shownChat = [&] {
            // Works on whatever the model shows at that moment: no run yet and a run without a
            // chat both give an empty optional, so it can be polled.
            const auto runs = rig.model->history(answered.id);
            return runs.empty() ? std::optional<Uuid>() : runs.front().chatID;
        };
        QTRY_VERIFY(shownChat());
        const auto chat = shownChat();
        // The test relies on the server numbering its notifications from 1 in the order they are
        // shown, so 1 is the answered run and 2 the unavailable one.
        click(1);
        QTRY_COMPARE_WITH_TIMEOUT(openedChats, std::vector<Uuid>{*chat}, 60000);

        QM_VERIFY_OK(*test::awaitTask(rig.model->runNow(unavailable.id)));
        QTRY_COMPARE_WITH_TIMEOUT(notificationCount(), std::size_t(2), 60000);
        // The model has to know of the failed run before the click, as the notification can be up
        // earlier than the model's history.
        QTRY_VERIFY(rig.model->history(unavailable.id).at(0).status == TaskRun::Status::failed);
        click(2);
        QTRY_COMPARE_WITH_TIMEOUT(selectedWhenOpened.size(), std::size_t(1), 60000);
        QCOMPARE(selectedWhenOpened[0], std::optional(unavailable.id));
        // Still the chat from the first click; the second went to the task instead.
        QCOMPARE(openedChats.size(), std::size_t(1));
        // The bus is shared, so the server must not be left running for the tests that follow.
        m_bus.stopMock(server);
    }

    // ---- lifetime ----

    // The model goes away while one of its operations waits, at a different point each time. Releasing
    // it releases it and nothing more: whatever resumes afterwards finds it gone and touches nothing
    // of it, its caller is still answered (with the answer of a model that went away, unless the
    // operation had ended first), what it had handed to the stores and the scheduler is carried out,
    // the scheduler is not shut down, and none of its callbacks is called again.
    void theModelGoesAwayWhileItsWorkWaits_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("eventsFirst");
        // Nine operations with five counts each give 45 rows.
        for (const char* operation : {"attach", "detach", "save task", "run now", "save agent", "delete agent",
                                      "wake", "reload", "permission"}) {
            // With 0 the model is destroyed right after the operation's first wait. Higher counts
            // let the work get further, up to a point where it may have ended already.
            for (int events : {0, 1, 3, 10, 50})
                QTest::addRow("%s after %d events", operation, events) << QString::fromLatin1(operation) << events;
        }
    }
    void theModelGoesAwayWhileItsWorkWaits()
    {
        QFETCH(QString, operation);
        QFETCH(int, eventsFirst);
        Rig rig(m_bus.connect());
        auto data = rig.open();
        const auto task = makeTask("Morning", rig.clock->now());
        const auto evening = makeTask("Evening", rig.clock->now());
        const Agent writer = makeAgent("Writer");
        // The attach case starts from a detached model, so there is no scheduler to follow and no
        // saved task. The other cases need both.
        if (operation != QLatin1String("attach")) {
            rig.attach(data);
            QM_VERIFY_OK(*test::awaitTask(rig.model->save(task)));
        }
        if (operation == QLatin1String("delete agent"))
            QM_VERIFY_OK(*test::awaitTask(data.agents().upsert(writer)));
        auto& model = *rig.model;
        // A share of its own keeps the scheduler alive after the model is gone, so the test can
        // check that it still works.
        const std::shared_ptr<Scheduler> scheduler = model.scheduler();
        // Operations return either nothing or a result, so there are two holders. The chain below
        // fills exactly one of them, and the rest of the test picks its branch by which one that
        // is.
        std::optional<QCoro::Task<void>> waiting;
        std::optional<QCoro::Task<Result<void>>> waitingResult;
        if (operation == QLatin1String("attach"))
            waiting.emplace(model.setAccount(data));
        else if (operation == QLatin1String("detach"))
            waiting.emplace(model.setAccount(std::nullopt));
        else if (operation == QLatin1String("save task"))
            waitingResult.emplace(model.save(evening));
        else if (operation == QLatin1String("run now"))
            waitingResult.emplace(model.runNow(task.id));
        else if (operation == QLatin1String("save agent"))
            waitingResult.emplace(model.save(writer));
        else if (operation == QLatin1String("delete agent"))
            waiting.emplace(model.remove(writer));
        else if (operation == QLatin1String("wake"))
            waiting.emplace(model.handleWake());
        else if (operation == QLatin1String("reload"))
            waiting.emplace(model.reload());
        else
            waiting.emplace(model.requestNotifications());
        // Each pass handles whatever is pending at that moment, so the count is a number of passes
        // through the event loop and not of single events.
        for (int i = 0; i < eventsFirst; ++i)
            QCoreApplication::processEvents();
        // Must be read before the model is released. An operation that had ended keeps its real
        // answer, while one still waiting is answered as cancelled.
        const bool endedFirst = waiting ? waiting->isReady() : waitingResult->isReady();
        // The counters may already have moved during the operation. The values just before the
        // release are what they are compared with at the end.
        const std::size_t handedOver = rig.schedulersHandedOver.size();
        const int runsCompleted = rig.runsCompleted;
        const int retries = rig.retries;
        rig.model.reset();

        // The caller is answered once the work under way has ended.
        if (waitingResult) {
            // A value here means the task ended and did not leave its caller waiting forever; what
            // it ended with is checked next.
            const auto result = test::awaitTask(std::move(*waitingResult));
            QVERIFY(result);
            if (endedFirst)
                QM_VERIFY_OK(*result);
            else
                QVERIFY(!result->ok() && result->error().is<CancellationError>());
        } else {
            QVERIFY(test::awaitTask(std::move(*waiting)));
        }

        // What it had handed on is carried out.
        const auto hasID = [](const auto& records, const Uuid& id) {
            return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.id == id; });
        };
        if (operation == QLatin1String("save task")) {
            const auto stored = *test::awaitTask(data.tasks().load());
            QM_VERIFY_OK(stored);
            QVERIFY(hasID(stored->schedules.tasks, evening.id));
        } else if (operation == QLatin1String("save agent") || operation == QLatin1String("delete agent")) {
            const auto agents = *test::awaitTask(data.agents().load());
            QM_VERIFY_OK(agents);
            // One comparison serves both operations: after the save the agent must be in the
            // store, after the delete it must not.
            QCOMPARE(hasID(*agents, writer.id), operation == QLatin1String("save agent"));
        } else if (operation == QLatin1String("run now")) {
            // The model can no longer show the run, so its progress is read from the scheduler's
            // own state.
            const auto succeeded = [&] {
                const auto& runs = scheduler->state()->runs;
                return std::any_of(runs.begin(), runs.end(), [&](const TaskRun& run) {
                    return run.taskID == task.id && run.status == TaskRun::Status::succeeded;
                });
            };
            QTRY_VERIFY_WITH_TIMEOUT(succeeded(), 60000);
            QCOMPARE(rig.fixture.service.savedChatCount(), std::size_t(1));
        }
        // The scheduler it followed still takes work, unless the operation was the detach that stops it.
        if (scheduler && operation != QLatin1String("detach"))
            QM_VERIFY_OK(*test::awaitTask(scheduler->upsert(makeTask("Night", rig.clock->now()))));
        // None of its callbacks heard of any of it.
        QCOMPARE(rig.schedulersHandedOver.size(), handedOver);
        QCOMPARE(rig.runsCompleted, runsCompleted);
        QCOMPARE(rig.retries, retries);
        // Closed here by the test; the Rig's destructor finds no model and skips the detachment.
        test::awaitTask(data.close());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The include after it
// brings in the meta-object code for the class, which is needed because Q_OBJECT stands in a
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_SchedulingModel)
#include "tst_SchedulingModel.moc"
