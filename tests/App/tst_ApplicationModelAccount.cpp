// test-needs: secret-service
// Sign-in end to end through the test browser, the signed-in pass and account activation, switching
// accounts, stopping local work, forgetting local data and the legacy imports, against the
// development service, the session's Secret Service and real files.

#include "AppFixture.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskStore.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/KeychainAccess.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include <QUrl>

#include <fstream>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;
namespace fs = std::filesystem;

namespace {

std::string sentence(LocalPrivacyError::Kind kind) { return LocalPrivacyError{kind}.description(); }

// Runs `meanwhile` once, the first time the model reports `step` while `when` holds, while the work
// that reached the step waits on it. The result tells whether it ran.
std::shared_ptr<bool> atStepOnce(ApplicationModel& model, QString step, std::function<void()> meanwhile,
                                 std::function<bool()> when = [] { return true; })
{
    auto ran = std::make_shared<bool>(false);
    QObject::connect(&model, &ApplicationModel::signedInPassStep, &model,
                     [ran, step, meanwhile = std::move(meanwhile), when = std::move(when)](const QString& reached) {
                         // Set first: the work run meanwhile may report the same step.
                         if (*ran || reached != step || !when())
                             return;
                         *ran = true;
                         meanwhile();
                     });
    return ran;
}

Agent agentNamed(const std::string& name)
{
    Agent agent;
    agent.id = Uuid::random();
    agent.name = name;
    agent.model = "quillmere-small";
    return agent;
}

// The account's key as the keyring holds it, read past the process's cache.
std::optional<std::string> storedKey(const LocalAccountContext& context)
{
    auto stored = KeychainAccess::read(std::string(KeychainLocalKeyStore::defaultService), context.storageID());
    return stored ? *stored : std::nullopt;
}

fs::path accountFolder(const AppFixture& app, const LocalAccountContext& context)
{
    return app.dataDirectory() / "Local" / context.storageID();
}

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The paths of authenticated requests, in the order the service received them.
QStringList requestPaths(const qmdev::DevService& service)
{
    QStringList paths;
    for (const auto& request : service.requests())
        paths << QString::fromStdString(request.method + " " + request.path);
    return paths;
}

QCoro::Task<void> activateAndRecord(ApplicationModel& model, int index, std::vector<int>& order)
{
    co_await model.activateLocalAccount();
    order.push_back(index);
}

} // namespace

class tst_ApplicationModelAccount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signInRunsThePassInOrder()
    {
        AppFixture app;
        auto& model = app.build();
        QSignalSpy localData(&model, &ApplicationModel::localDataChanged);
        QVERIFY(app.signIn());
        QCOMPARE(app.browser.opened.size(), 1);

        QCOMPARE(app.stepsSince(0), (QStringList{"catalog", "account", "activation", "stopChat", "detachScheduler",
                                                 "localData", "scheduling", "agents", "projects", "history",
                                                 "finished"}));
        const QStringList paths = requestPaths(app.service);
        const auto catalog = paths.indexOf("GET /api/catalog");
        const auto account = paths.indexOf("GET /api/account");
        QVERIFY(catalog >= 0 && account > catalog);
        QCOMPARE(localData.size(), 1);
        QVERIFY(model.hasLocalData());
        QCOMPARE(model.localData()->context().accountID(), *Uuid::parse(*qmdev::DevAccount().id));
        QCOMPARE(model.localData()->context().origin(), model.configuration().origin().key());
        QVERIFY(!model.activatingLocalAccount());
        QVERIFY(!model.errorMessage());
        QVERIFY(model.scheduling().scheduler());
        QCOMPARE(model.scheduling().accountID(), std::optional(model.localData()->context()));
        QVERIFY(model.scheduling().isStarted());
        // The empty chat took the catalog's selection.
        QCOMPARE(model.chat().modelID(), model.catalog().selectedModelID().value_or(""));
        QCOMPARE(model.signedInGeneration(), 1);
    }

    void secondAccountSeesNothingOfTheFirst()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const LocalAccountContext first = model.localData()->context();
        QVERIFY(awaitTask(model.localData()->agents().upsert(agentNamed("First's agent")))->ok());
        QVERIFY(awaitTask(model.refreshAgents()));
        QCOMPARE(model.agentPresets().size(), std::size_t(1));
        model.setDraftText("unsent words");
        QVERIFY(fs::exists(accountFolder(app, first) / "agents.qmenc"));
        const std::string firstToken = app.bearerTokens().back();

        QVERIFY(app.signOut());
        const QByteArray firstFiles = folderDigest(QString::fromStdString(accountFolder(app, first).string()));
        QVERIFY(!model.hasLocalData());
        QVERIFY(model.agentPresets().empty());
        QCOMPARE(model.draftText(), QString());
        QCOMPARE(model.destination(), ui::Destination::Chat);
        QVERIFY(!model.account().accountID());

        app.service.setAccount(secondDevAccount());
        app.service.clearRequests();
        QVERIFY(app.signIn());
        QCOMPARE(model.localData()->context().accountID(), *Uuid::parse(*secondDevAccount().id));
        QVERIFY(model.agentPresets().empty());
        QVERIFY(awaitTask(model.localData()->agents().load())->value().empty());
        QCOMPARE(folderDigest(QString::fromStdString(accountFolder(app, first).string())), firstFiles);
        for (const auto& token : app.bearerTokens())
            QVERIFY(token != firstToken);
    }

    void anotherAccountUnderTheSameSignInReopens()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const LocalAccountContext first = model.localData()->context();
        QVERIFY(awaitTask(model.localData()->agents().upsert(agentNamed("First's agent")))->ok());
        QVERIFY(awaitTask(model.refreshAgents()));
        model.setDraftText("unsent words");
        ChatSession* before = model.chatObject();

        // The service now answers for another account: the next refresh reports it and the identity
        // observer opens that account's data in a fresh chat.
        app.service.setAccount(secondDevAccount());
        QVERIFY(awaitTask(model.account().refresh(true)));
        QTRY_VERIFY_WITH_TIMEOUT(model.hasLocalData() && model.localData()->context().accountID()
                                                             == *Uuid::parse(*secondDevAccount().id),
                                 60000);
        app.settle();
        QVERIFY(model.chatObject() != before);
        QCOMPARE(model.draftText(), QString());
        QVERIFY(model.agentPresets().empty());
        QVERIFY(fs::exists(accountFolder(app, first) / "agents.qmenc"));
    }

    void activationsQueueBehindTheRunningOne()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        QVERIFY(QTest::qWaitFor([&] { return !model.activatingLocalAccount(); }));
        QSignalSpy localData(&model, &ApplicationModel::localDataChanged);
        const qsizetype from = app.passSteps->size();

        std::vector<int> order;
        auto first = activateAndRecord(model, 1, order);
        QVERIFY(model.activatingLocalAccount());
        auto second = activateAndRecord(model, 2, order);
        auto third = activateAndRecord(model, 3, order);
        QCOMPARE(model.activationWaiterCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), std::size_t(3), 60000);
        QCOMPARE(order, (std::vector<int>{1, 2, 3}));
        QCOMPARE(model.activationWaiterCount(), 0);
        // The same account's data was open already: nothing closed or reopened, agents reloaded once.
        QCOMPARE(localData.size(), 0);
        QCOMPARE(app.stepsSince(from), (QStringList{"activation", "scheduling", "agents", "projects"}));
    }

    void activationSignedOutDoesNothing()
    {
        AppFixture app;
        auto& model = app.build();
        QSignalSpy activating(&model, &ApplicationModel::activatingLocalAccountChanged);
        QVERIFY(awaitTask(model.activateLocalAccount()));
        QCOMPARE(activating.size(), 0);
        QVERIFY(!model.hasLocalData());
        QCOMPARE(app.service.requestCount(), std::size_t(0));
    }

    void failedAccountOpensNoData()
    {
        AppFixture app;
        auto& model = app.build();
        qmdev::CannedResponse failure;
        failure.status = 500;
        failure.body = R"({"error":{"code":"internal","message":"down"}})";
        // Also the second read, which the listing's success brings.
        app.service.addCannedResponse("GET", "/api/account", failure, 2);
        QVERIFY(app.signIn());
        QVERIFY(!model.hasLocalData());
        QVERIFY(model.account().errorMessage());
        QVERIFY(!app.stepsSince(0).contains("activation"));
        QVERIFY(app.stepsSince(0).contains("history"));
        QCOMPARE(model.scheduling().errorMessage(), model.account().errorMessage());
        QVERIFY(!model.scheduling().scheduler());
    }

    // The signed-out pass still stops the old account's work when the next sign-in lands: that
    // sign-in's account, data and lists stay, whichever of the two finishes last.
    void aSignInWhileTheSignedOutPassStopsKeepsItsAccount()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const LocalAccountContext first = model.localData()->context();

        bool signedInMeanwhile = false;
        qsizetype afterSignIn = 0;
        // The signed-out pass is about to detach the scheduler: the next sign-in runs to its end.
        const auto ran = atStepOnce(
            model, "detachScheduler",
            [&] {
                app.service.setAccount(secondDevAccount());
                signedInMeanwhile = app.signIn();
                afterSignIn = app.passSteps->size();
            },
            [&] { return !model.auth().isSignedIn() && !model.auth().isSigningOut(); });
        model.signOut();
        QTRY_VERIFY_WITH_TIMEOUT(*ran, 60000);
        QVERIFY(signedInMeanwhile);
        QTRY_VERIFY_WITH_TIMEOUT(app.finishedSince(afterSignIn), 60000); // the signed-out pass's end
        app.settle();

        QVERIFY(model.auth().isSignedIn());
        QCOMPARE(model.account().email(), std::optional<std::string>(secondDevAccount().email));
        QVERIFY(model.hasLocalData());
        QVERIFY(!(model.localData()->context() == first));
        QCOMPARE(model.localData()->context().accountID(), *Uuid::parse(*secondDevAccount().id));
        QCOMPARE(model.scheduling().accountID(), std::optional(model.localData()->context()));
        QVERIFY(awaitTask(model.localData()->agents().load())->ok());
    }

    // An account switch may open the next account's data while an earlier stop still closes the
    // previous one: that stop leaves the new data, its scheduler and its lists alone.
    void aStopOvertakenByAnAccountSwitchLeavesTheNewData()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        app.service.setAccount(secondDevAccount());

        // The second account's data opens, with its own lists, before this stop goes on.
        const auto ran = atStepOnce(model, "closeStores", [&] {
            const qsizetype from = app.passSteps->size();
            (void)model.account().refresh(true);
            if (!QTest::qWaitFor([&] { return app.stepsSince(from).contains("projects") && !model.activatingLocalAccount(); }, 60000))
                qWarning("the second account's data did not open");
        });
        QVERIFY(awaitTask(model.stopLocalWork()));
        QVERIFY(*ran);
        app.settle();

        QVERIFY(model.hasLocalData());
        QCOMPARE(model.localData()->context().accountID(), *Uuid::parse(*secondDevAccount().id));
        QCOMPARE(model.scheduling().accountID(), std::optional(model.localData()->context()));
        QVERIFY(model.scheduling().scheduler());
        QVERIFY(awaitTask(model.localData()->agents().load())->ok());
    }

    // An activation for the account whose data a stop is closing opens that data anew rather than
    // keep what closes under it.
    void anActivationDuringAStopOfTheSameDataOpensItAnew()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const LocalAccountData stopped = *model.localData();

        const auto ran = atStepOnce(model, "closeStores", [&] {
            if (!awaitTask(model.activateLocalAccount()))
                qWarning("the activation did not end");
        });
        QVERIFY(awaitTask(model.stopLocalWork()));
        QVERIFY(*ran);
        app.settle();

        QVERIFY(model.hasLocalData());
        QCOMPARE(model.localData()->context(), stopped.context());
        QVERIFY(!model.localData()->sharesStoresWith(stopped));
        QCOMPARE(model.scheduling().accountID(), std::optional(stopped.context()));
        QVERIFY(awaitTask(model.localData()->agents().load())->ok());
    }

    // Stops of local work may overlap: no chat is saved until the last of them has ended.
    void overlappingStopsStayClosingUntilTheLastEnds()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        bool closingAfterTheInnerStop = false;
        const auto ran = atStepOnce(model, "closeStores", [&] {
            if (!awaitTask(model.stopLocalWork()))
                qWarning("the inner stop did not end");
            closingAfterTheInnerStop = model.closingLocalWork();
        });
        QVERIFY(awaitTask(model.stopLocalWork()));
        QVERIFY(*ran);
        QVERIFY(closingAfterTheInnerStop);
        QVERIFY(!model.closingLocalWork());
    }

    void stopLocalWorkWindsEverythingDown()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const LocalAccountData data = *model.localData();
        model.setSelectedAgentID(Uuid::random());
        model.setSelectedProjectID(Uuid::random());
        int cleared = 0;
        model.setOnClearLocalAccount([&] { ++cleared; });
        QSignalSpy closing(&model, &ApplicationModel::closingLocalWorkChanged);
        bool savingWhileClosing = true;
        QObject::connect(&model, &ApplicationModel::signedInPassStep, &model, [&](const QString& step) {
            if (step == "closeStores")
                savingWhileClosing = model.closingLocalWork();
        });
        ChatSession* chat = model.chatObject();
        QPointer<ChatContext> context = model.contextObject();
        model.context().setProjectID(Uuid::random());
        ChatContext quickContext;
        quickContext.setProjectID(Uuid::random());
        model.setOtherContext(&quickContext);
        const qsizetype from = app.passSteps->size();

        QVERIFY(awaitTask(model.stopLocalWork()));
        // The chat stays (stopped); its context was closed and replaced.
        QCOMPARE(model.chatObject(), chat);
        QVERIFY(model.contextObject() != context.data());
        QVERIFY(!model.context().projectID());
        QVERIFY(!context || !context->projectID());
        QVERIFY(!quickContext.projectID());
        QCOMPARE(app.stepsSince(from), (QStringList{"stopChat", "detachScheduler", "closeStores"}));
        QVERIFY(savingWhileClosing);
        QVERIFY(!model.scheduling().scheduler());
        QVERIFY(!model.scheduling().accountID());
        QCOMPARE(closing.size(), 2);
        QVERIFY(!model.closingLocalWork());
        QVERIFY(!model.selectedAgentID() && !model.selectedProjectID());
        QCOMPARE(cleared, 1);
        QVERIFY(!model.hasLocalData());
        QVERIFY(model.projects().empty() && model.agentPresets().empty());
        // Every store is closed.
        const auto agents = *awaitTask(data.agents().load());
        QVERIFY(!agents.ok() && agents.error().description() == sentence(LocalPrivacyError::locked));
        const auto tasks = *awaitTask(data.tasks().load());
        QVERIFY(!tasks.ok() && tasks.error().description() == sentence(LocalPrivacyError::locked));

        // Without local data it still runs through, and the quick chat is reset again.
        QVERIFY(awaitTask(model.stopLocalWork()));
        QCOMPARE(cleared, 2);
        QVERIFY(!model.closingLocalWork());
    }

    void forgettingRemovesExactlyThatAccount()
    {
        AppFixture app;
        auto& model = app.build();
        // The second account's data exists on disk first.
        app.service.setAccount(secondDevAccount());
        QVERIFY(app.signIn());
        QVERIFY(awaitTask(model.localData()->agents().upsert(agentNamed("Second's agent")))->ok());
        const LocalAccountContext second = model.localData()->context();
        QVERIFY(app.signOut());
        const QByteArray secondFiles = folderDigest(QString::fromStdString(accountFolder(app, second).string()));

        app.service.setAccount(qmdev::DevAccount());
        QVERIFY(app.signIn());
        const LocalAccountContext first = model.localData()->context();
        QVERIFY(awaitTask(model.localData()->agents().upsert(agentNamed("First's agent")))->ok());
        QVERIFY(awaitTask(model.refreshAgents()));
        QCOMPARE(model.agentPresets().size(), std::size_t(1));
        QVERIFY(fs::exists(accountFolder(app, first)));
        const auto firstKey = storedKey(first);
        QCOMPARE(firstKey.value_or("").size(), LocalKeyStore::keyBytes);

        QVERIFY(awaitTask(model.forgetLocalData()));
        app.settle();
        QVERIFY(!model.errorMessage());
        // The same account has an empty store again; whatever it writes is sealed under a new key.
        QVERIFY(model.hasLocalData());
        QCOMPARE(model.localData()->context(), first);
        QVERIFY(model.agentPresets().empty());
        QVERIFY(!fs::exists(accountFolder(app, first) / "agents.qmenc"));
        QVERIFY(storedKey(first) != firstKey);
        QCOMPARE(folderDigest(QString::fromStdString(accountFolder(app, second).string())), secondFiles);
        QCOMPARE(storedKey(second).value_or("").size(), LocalKeyStore::keyBytes);
    }

    void forgettingWithoutDataDoesNothing()
    {
        AppFixture app;
        auto& model = app.build();
        int cleared = 0;
        model.setOnClearLocalAccount([&] { ++cleared; });
        QVERIFY(awaitTask(model.forgetLocalData()));
        QCOMPARE(cleared, 0);
        QVERIFY(!model.errorMessage());
    }

    void legacyImportsRunOnce()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const fs::path legacy = app.dataDirectory() / "legacy";
        const std::string id = Uuid::random().toString();
        writeFile(legacy / "agents.json",
                  R"([{"id":")" + id + R"(","name":"Old one","instructions":"i","model":"m"}])");
        writeFile(legacy / "other.json", "[]");

        QVERIFY(awaitTask(model.importLegacyAgents(QUrl::fromLocalFile(QString::fromStdString((legacy / "agents.json").string())))));
        QVERIFY(!model.errorMessage());
        QCOMPARE(model.agentPresets().size(), std::size_t(1));
        QCOMPARE(model.agentPresets().front().name, std::string("Old one"));
        // The same file again is refused: its agent is stored already.
        QVERIFY(awaitTask(model.importLegacyAgents(QUrl::fromLocalFile(QString::fromStdString((legacy / "agents.json").string())))));
        QCOMPARE(model.errorMessage(), std::optional(sentence(LocalPrivacyError::invalidRecord)));
        QCOMPARE(model.agentPresets().size(), std::size_t(1));
        model.setErrorMessage(std::nullopt);
        QVERIFY(awaitTask(model.importLegacyAgents(QUrl::fromLocalFile(QString::fromStdString((legacy / "other.json").string())))));
        QCOMPARE(model.errorMessage(), std::optional(std::string("Local configuration is invalid or exceeds its limits.")));

        model.setErrorMessage(std::nullopt);
        const std::string task = Uuid::random().toString();
        writeFile(legacy / "tasks" / "scheduled-tasks.json",
                  R"({"tasks":[{"id":")" + task + R"(","name":"Old","prompt":"p","model":"m","cron":"0 9 * * *",)"
                      R"("enabled":true,"notify":true,"createdAt":5}],"lastScheduledFire":[")" + task + R"(",10]})");
        const QUrl tasks = QUrl::fromLocalFile(QString::fromStdString((legacy / "tasks").string()));
        QVERIFY(awaitTask(model.importLegacyTasks(tasks)));
        QVERIFY(!model.errorMessage());
        const auto stored = awaitTask(model.localData()->tasks().load());
        QCOMPARE((*stored)->schedules.tasks.size(), std::size_t(1));
        QVERIFY(!(*stored)->schedules.tasks.front().enabled);
        QVERIFY(awaitTask(model.importLegacyTasks(tasks)));
        QCOMPARE(model.errorMessage(), std::optional(sentence(LocalPrivacyError::invalidRecord)));
        QCOMPARE(awaitTask(model.localData()->tasks().load())->value().schedules.tasks.size(), std::size_t(1));
        // The scheduler runs again over the unchanged tasks.
        QVERIFY(model.scheduling().isStarted());
        QCOMPARE(model.scheduling().tasks().size(), std::size_t(1));
    }

    void importsWithoutDataDoNothing()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(awaitTask(model.importLegacyAgents(QUrl::fromLocalFile("/nonexistent/agents.json"))));
        QVERIFY(awaitTask(model.importLegacyTasks(QUrl::fromLocalFile("/nonexistent"))));
        QVERIFY(!model.errorMessage());
    }

    // An account that could not be read is read again once a later request succeeds (the saved-chat
    // listing of the sign-in): its data opens without the person asking for the balance.
    void accountIsReadAgainOnceTheServiceAnswers()
    {
        AppFixture app;
        auto& model = app.build();
        app.service.addCannedResponse("GET", "/api/account", serverFailure("down"));
        QVERIFY(app.signIn());
        QTRY_VERIFY_WITH_TIMEOUT(model.hasLocalData(), 30000);
        QVERIFY(!model.account().errorMessage());
        QVERIFY(model.account().hasAccount());
        app.settle();
    }

    // No browser took the sign-in page: the error says so, and an attempt waits whose page the person
    // opens by hand; that page's callback signs in, and takes the error back.
    void signInPageThatCannotOpen()
    {
        AppFixture app;
        auto& model = app.build();
        model.auth().setBrowserOpener([](const QUrl&) { return false; });
        model.signIn();
        QCOMPARE(model.errorMessage(), std::optional<std::string>("The sign-in page could not be opened."));
        QVERIFY(model.auth().isSigningIn());
        const QUrl page(model.signInAddress());
        QCOMPARE(page.path(), QStringLiteral("/desktop/authorize"));
        const qsizetype before = app.passSteps->size();
        QVERIFY(app.browser.open(page));
        QTRY_VERIFY_WITH_TIMEOUT(app.finishedSince(before), 30000);
        QVERIFY(model.auth().isSignedIn());
        // Signed in: the page that could not be opened is no longer an error, and its address is used up.
        QVERIFY(!model.errorMessage());
        QCOMPARE(model.signInAddress(), QString());
        app.settle();
        // An error that came after it is another matter: it stays.
        QVERIFY(app.signOut());
        model.signIn();
        const QUrl again(model.signInAddress());
        model.setErrorMessage("Agents could not be loaded.");
        const qsizetype beforeAgain = app.passSteps->size();
        QVERIFY(app.browser.open(again));
        QTRY_VERIFY_WITH_TIMEOUT(app.finishedSince(beforeAgain), 30000);
        QVERIFY(model.auth().isSignedIn());
        QCOMPARE(model.errorMessage(), std::optional<std::string>("Agents could not be loaded."));
        QCOMPARE(model.signInAddress(), QString());
        model.setErrorMessage(std::nullopt);
        app.settle();
        // A sign-in that opens its page leaves no address behind.
        QVERIFY(app.signOut());
        model.auth().setBrowserOpener([&app](const QUrl& opened) { return app.browser.open(opened); });
        model.signIn();
        QCOMPARE(model.signInAddress(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(model.auth().isSignedIn(), 30000);
        app.settle();
    }
};

QTEST_MAIN(tst_ApplicationModelAccount)
#include "tst_ApplicationModelAccount.moc"
