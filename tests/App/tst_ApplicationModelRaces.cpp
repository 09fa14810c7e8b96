// test-needs: secret-service
// Sign-in, sign-out and account switches interleaved at random with sends, saves and scheduled runs,
// none of them awaited: whatever the order, nothing crashes or leaks (the sanitizer build runs this
// too), the model ends in the state asked for last, and no request reaches the service with a token
// after that token's logout or after a newer sign-in's token. The seed is fixed; QM_RACE_SEED and
// QM_RACE_ITERATIONS change it for a longer search.

#include "AppFixture.h"

#include "Quillmere/Design/DialogService.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Scheduling/CronExpression.h"
#include "QuillmereKit/Scheduling/ScheduledTask.h"
#include "QuillmereKit/Wire/RecordCoding.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <type_traits>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;

namespace {

ScheduledTask makeTask()
{
    return ScheduledTask{.id = Uuid::random(), .name = "Race", .prompt = "Say hello", .agentID = {},
                         .model = std::string("dev/echo"), .projectID = {},
                         .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = false,
                         .createdAt = instantNow()};
}

unsigned environmentNumber(const char* name, unsigned fallback)
{
    bool ok = false;
    const unsigned value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

// Runs `task` to its end and counts it while it runs: the harness waits for every piece of work it
// asked for before it asks for the final state. The count is shared, so a task that ends after a
// failed test has returned still finds it.
template <class T>
QCoro::Task<void> tracked(QCoro::Task<T> task, std::shared_ptr<int> running)
{
    ++*running;
    if constexpr (std::is_void_v<T>)
        co_await std::move(task);
    else
        (void)co_await std::move(task);
    --*running;
}

std::string describe(const qmdev::RecordedRequest& request)
{
    return "#" + std::to_string(request.sequence) + " " + request.method + " " + request.path + " "
           + std::to_string(request.status) + " " + request.header("authorization");
}

// Every authenticated request in the service's log, in arrival order, against two rules: none carries
// a token after that token's logout arrived, and once a request carried a newer token (another
// sign-in, maybe as another account) none carries an older one. Answers the first offender.
std::optional<std::string> tokenMisuse(const std::vector<qmdev::RecordedRequest>& requests)
{
    std::set<std::string> loggedOut;
    std::set<std::string> retired;
    std::string current;
    for (const auto& request : requests) {
        const auto token = request.header("authorization");
        if (token.empty())
            continue;
        if (loggedOut.count(token))
            return "after its logout: " + describe(request);
        if (retired.count(token))
            return "after a newer sign-in: " + describe(request);
        // A logout with a token not used before ends a sign-in that a newer one replaced before its
        // token became the credential; sent once its exchange ends, it may reach the service after
        // the newer token's first requests, and tells nothing of which sign-in came last.
        if (token != current && request.path == "/api/logout") {
            loggedOut.insert(token);
            continue;
        }
        if (token != current) {
            if (!current.empty())
                retired.insert(current);
            current = token;
        }
        if (request.path == "/api/logout")
            loggedOut.insert(token);
        else if (request.status == 401)
            return "refused: " + describe(request);
    }
    return std::nullopt;
}

} // namespace

class tst_ApplicationModelRaces : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void interleavedAccountWork()
    {
        const unsigned seed = environmentNumber("QM_RACE_SEED", 16);
        const unsigned iterations = environmentNumber("QM_RACE_ITERATIONS", 500);
        std::mt19937 random(seed);
        const auto pick = [&](unsigned n) { return unsigned(random() % n); };

        AppFixture app;
        auto& model = app.build();
        const qmdev::DevAccount accounts[2] = {qmdev::DevAccount(), secondDevAccount()};
        QVERIFY(app.signIn());
        // What the model went through, with the harness's actions, shown when the end state is wrong.
        auto trace = std::make_shared<std::vector<std::string>>();
        const auto note = [trace, &model](const std::string& what) {
            trace->push_back(what + " | signed in " + std::to_string(model.auth().isSignedIn()) + ", signing out "
                             + std::to_string(model.auth().isSigningOut()) + ", data "
                             + std::to_string(model.hasLocalData()) + ", activating "
                             + std::to_string(model.activatingLocalAccount()) + ", closing "
                             + std::to_string(model.closingLocalWork()) + ", generation "
                             + std::to_string(model.signedInGeneration()));
        };
        QObject::connect(&model, &ApplicationModel::signedInPassStep, &model,
                         [note](const QString& step) { note("step " + step.toStdString()); });
        QObject::connect(&model.auth(), &DesktopAuth::isSignedInChanged, &model, [note] { note("signed in"); });
        QObject::connect(&model.auth(), &DesktopAuth::isSigningOutChanged, &model, [note] { note("signing out"); });
        QObject::connect(&model, &ApplicationModel::localDataChanged, &model, [note] { note("local data"); });
        QObject::connect(&model, &ApplicationModel::activatingLocalAccountChanged, &model, [note] { note("activating"); });
        QObject::connect(&model, &ApplicationModel::closingLocalWorkChanged, &model, [note] { note("closing"); });
        const auto showTrace = [trace] {
            for (const auto& line : *trace)
                qWarning() << line.c_str();
        };
        const auto running = std::make_shared<int>(0);
        const auto track = [&](auto task) { (void)tracked(std::move(task), running); };
        // A sign-out first offers an unsaved chat for saving: any of its buttons, chosen at random.
        const auto answerPrompt = [&] {
            if (auto* prompt = model.dialogs().current())
                (void)prompt->choose(int(pick(unsigned(prompt->buttonTitles().size()))));
        };

        for (unsigned i = 0; i < iterations; ++i) {
            if (pick(2) == 0)
                answerPrompt();
            const unsigned action = pick(8);
            note("action " + std::to_string(action) + " at " + std::to_string(i));
            switch (action) {
            case 0: // sign in, when nothing is under way
                if (!model.auth().isSignedIn() && !model.auth().isSigningIn() && !model.auth().isSigningOut())
                    model.signIn();
                break;
            case 1:
                if (model.auth().isSignedIn())
                    track(model.signOutTask());
                break;
            case 2: // the service now answers for the other account, and the model hears of it
                app.service.setAccount(accounts[pick(2)]);
                track(model.account().refresh(true));
                break;
            case 3:
            case 4:
                if (model.chat().canSend())
                    track(model.chat().send("Hello " + std::to_string(i), TurnContext{}));
                break;
            case 5:
                track(model.chat().save());
                break;
            case 6:
                if (model.scheduling().isStarted() && !model.scheduling().tasks().empty())
                    track(model.scheduling().runNow(model.scheduling().tasks().front().id));
                else if (model.scheduling().isStarted())
                    track(model.scheduling().save(makeTask()));
                break;
            case 7:
                track(model.activateLocalAccount());
                break;
            }
            // Let some of it run, a different amount each time.
            const unsigned turns = pick(6);
            for (unsigned t = 0; t < turns; ++t)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (pick(3) == 0)
                QTest::qWait(int(pick(20)));
        }

        // Everything asked for ends first (a sign-out may still be stopping local work before the
        // sign-in state hears of it); then the final state is asked for.
        const bool ended = QTest::qWaitFor(
            [&] {
                answerPrompt();
                return *running == 0 && !model.auth().isSigningIn() && !model.auth().isSigningOut()
                       && !model.closingLocalWork();
            },
            120000);
        if (!ended)
            qWarning() << "still running" << *running << "prompt" << (model.dialogs().current() != nullptr)
                       << "signing in" << model.auth().isSigningIn()
                       << "signing out" << model.auth().isSigningOut() << "closing" << model.closingLocalWork();
        QVERIFY(ended);

        // Last request: signed in as the first account, with its data open.
        app.service.setAccount(accounts[0]);
        if (!model.auth().isSignedIn()) {
            // The last signed-out pass may still be running: its end says nothing about this sign-in,
            // so the state itself is waited for.
            model.signIn();
            const bool signedIn = QTest::qWaitFor(
                [&] { return model.auth().isSignedIn() && !model.auth().isSigningIn(); }, 120000);
            if (!signedIn)
                qWarning() << "signing in" << model.auth().isSigningIn() << model.auth().errorMessageText()
                           << model.errorMessageText() << "generation" << model.signedInGeneration();
            QVERIFY(signedIn);
        }
        else
            QVERIFY(awaitTask(model.account().refresh(true)));
        const LocalAccountContext wanted = *LocalAccountContext::make(model.configuration().baseURL(),
                                                                      *Uuid::parse(*accounts[0].id));
        const bool settled = QTest::qWaitFor(
            [&] {
                return model.auth().isSignedIn() && model.hasLocalData() && model.localData()->context() == wanted
                       && !model.activatingLocalAccount() && !model.closingLocalWork()
                       && model.scheduling().accountID() == std::optional(wanted) && !model.scheduling().isLoading();
            },
            120000);
        if (!settled) {
            showTrace();
            qWarning() << "signed in" << model.auth().isSignedIn() << "data" << model.hasLocalData()
                       << "account" << (model.hasLocalData() ? model.localData()->context().accountID().toString().c_str() : "")
                       << "activating" << model.activatingLocalAccount() << "waiters" << model.activationWaiterCount()
                       << "closing" << model.closingLocalWork() << "scheduling attached"
                       << model.scheduling().accountID().has_value() << "loading" << model.scheduling().isLoading();
        }
        QVERIFY(settled);
        QVERIFY(model.scheduling().isStarted());
        QCOMPARE(model.account().email(), std::optional<std::string>(accounts[0].email));
        QVERIFY(awaitTask(model.chat().stopAndWait()));

        const auto requests = app.service.requests();
        { // what this seed exercised
            std::map<std::string, int> byPath;
            for (const auto& request : requests)
                ++byPath[request.method + " "
                         + (request.path.rfind("/api/chats/", 0) == 0 ? std::string("/api/chats/<id>") : request.path)];
            for (const auto& [path, count] : byPath)
                qInfo() << path.c_str() << count;
        }
        const auto misuse = tokenMisuse(requests);
        if (misuse)
            for (const auto& request : requests)
                qWarning() << describe(request).c_str();
        QVERIFY2(!misuse, misuse.value_or("").c_str());
        // The last request carried the token of the session that is signed in now. (A request sent
        // before a sign-in's answer arrived may reach the service after that sign-in's exchange, so
        // the exchange itself marks no boundary; the rules above order the tokens.)
        const auto last = std::find_if(requests.rbegin(), requests.rend(),
                                       [](const auto& request) { return request.hasHeader("authorization"); });
        QVERIFY(last != requests.rend());
        QVERIFY(app.service.isTokenValid(last->header("authorization").substr(7)));

        QVERIFY(awaitTask(model.stopLocalWork()));
    }
};

QTEST_MAIN(tst_ApplicationModelRaces)
#include "tst_ApplicationModelRaces.moc"
