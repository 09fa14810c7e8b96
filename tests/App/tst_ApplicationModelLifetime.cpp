// test-needs: secret-service
// The application model destroyed while each of its long operations waits, at each of its waits:
// whatever resumes afterwards touches nothing of the freed model, every caller still awaiting an
// operation gets its answer, and nothing stays suspended (the sanitizers' build checks both).

#include "AppFixture.h"

#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Chat/ChatLoopSlots.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/StorageLock.h"

#include <QPointer>

#include <algorithm>
#include <array>

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;

namespace {

qmdev::CannedResponse held()
{
    qmdev::CannedResponse response;
    response.holdBeforeHead = true;
    response.status = 503;
    response.body = R"({"error":{"message":"Held.","type":"server_error"}})";
    return response;
}

// Destroys the fixture's model from the event loop once a signal of it has fired `occurrence`
// times: by then the operation that fired it has gone on to its next wait.
class Destroyer : public QObject {
public:
    Destroyer(AppFixture& app, int occurrence) : m_app(app), m_remaining(occurrence) {}

    void fired()
    {
        if (m_remaining <= 0 || --m_remaining > 0)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&app = m_app] { app.model.reset(); }, Qt::QueuedConnection);
    }

    bool armed() const { return m_remaining > 0; }

private:
    AppFixture& m_app;
    int m_remaining;
};

} // namespace

class tst_ApplicationModelLifetime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The trigger is what marks the wait the model goes at: "step:NAME" (the pass step announced
    // just before it), "activationEnded", "localDataChanged", "savedChatsChanged", "schedulingStarted"
    // (the scheduling model attached or detached), "request:METHOD PATH" (that request held
    // unanswered by the service), "stream" (a chat answer held open), "lock" (the account's storage
    // lock held by the test, so the store's work waits for it), "places" (both chat-loop places held
    // by the test, so a run waits for one) or "prompt" (a question shown).
    void destroyedWhileWaiting_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<int>("awaited");

        // The signed-in pass: the catalog, the account, the account's activation (stopping whatever
        // local work there was, opening the data, the scheduler, the agents, the projects).
        for (const char* step : {"catalog", "account", "activation", "stopChat", "detachScheduler", "localData",
                                 "scheduling", "agents", "projects", "history"})
            QTest::addRow("signIn %s", step) << "signIn" << QString("step:") + step << 1 << 0;
        QTest::addRow("signIn catalog held") << "signIn" << "request:GET /api/catalog" << 1 << 0;
        QTest::addRow("signIn account held") << "signIn" << "request:GET /api/account" << 1 << 0;
        QTest::addRow("signIn history held") << "signIn" << "request:GET /api/chats" << 1 << 0;
        // Activation asked for while one runs: the first caller and a waiter both get their answer,
        // also when the model goes between the activation's end and the waiter's resumption.
        for (const char* step : {"scheduling", "agents", "projects"})
            QTest::addRow("activate %s", step) << "activate" << QString("step:") + step << 1 << 2;
        QTest::addRow("activate ended") << "activate" << "activationEnded" << 1 << 2;
        // Signing out: the local work stopped first, the logout request, then the signing-out and
        // signed-out passes stopping it again.
        for (int occurrence : {1, 2, 3}) {
            for (const char* step : {"stopChat", "detachScheduler"})
                QTest::addRow("signOut %s #%d", step, occurrence)
                    << "signOut" << QString("step:") + step << occurrence << 0;
        }
        QTest::addRow("signOut closeStores") << "signOut" << "step:closeStores" << 1 << 0;
        // Signing out with unsent text: the keep-this-chat question waits for an answer.
        QTest::addRow("signOut prompt") << "signOutUnsaved" << "prompt" << 1 << 0;
        // Signing out while an answer streams, the answer discarded: the stop waits for the turn to end.
        QTest::addRow("signOut streaming") << "signOutWhileStreaming" << "step:stopChat" << 1 << 1;
        QTest::addRow("signOut logout held") << "signOut" << "request:POST /api/logout" << 1 << 0;
        // Forgetting the local data: the scheduler detached, the data removed, then opened again.
        QTest::addRow("forget detached") << "forget" << "schedulingStarted" << 1 << 1;
        QTest::addRow("forget removed") << "forget" << "localDataChanged" << 1 << 1;
        for (const char* step : {"activation", "localData", "scheduling", "agents", "projects"})
            QTest::addRow("forget %s", step) << "forget" << QString("step:") + step << 1 << 1;
        // The scheduling screens' retry with no account attached: the account loaded again, then
        // the activation it starts.
        QTest::addRow("retry account held") << "retry" << "request:GET /api/account" << 1 << 1;
        QTest::addRow("retry activation") << "retry" << "step:localData" << 1 << 1;
        // A message sent through the main chat's context while its answer streams, and a save
        // while the service holds it.
        QTest::addRow("send streaming") << "send" << "stream" << 1 << 1;
        QTest::addRow("save held") << "save" << "request:PUT *" << 1 << 1;
        // An agent saved or deleted through the scheduling screens while its store waits.
        QTest::addRow("agent save") << "saveAgent" << "lock" << 1 << 1;
        QTest::addRow("agent delete") << "removeAgent" << "lock" << 1 << 1;
        // A chat of a project, saved: it is filed into its project after the save.
        QTest::addRow("save filing") << "saveInProject" << "savedChatsChanged" << 1 << 1;
        // A scheduled run in flight, waiting for a chat-loop place that it is given only once the
        // model (and the client with it) has gone; its scheduler outlives the model meanwhile.
        QTest::addRow("scheduled run in flight") << "runTask" << "places" << 1 << 1;
    }
    void destroyedWhileWaiting()
    {
        QFETCH(QString, operation);
        QFETCH(QString, trigger);
        QFETCH(int, occurrence);
        QFETCH(int, awaited);

        AppFixture app;
        auto& model = app.build();
        if (operation == "retry")
            app.service.addCannedResponse("GET", "/api/account", serverFailure("Unavailable."), -1);
        if (operation != "signIn") {
            QVERIFY(app.signIn());
            app.settle();
        }
        if (operation == "retry") {
            QVERIFY(!model.scheduling().accountID());
            // A read of the account that the service's other answers started has ended first.
            QTRY_VERIFY_WITH_TIMEOUT(!model.account().isRefreshing(), 30000);
            app.service.clearCannedResponses();
        }
        Agent agent;
        agent.id = Uuid::random();
        agent.name = "Gardener";
        agent.instructions = "Answers about plants.";
        agent.model = "dev/echo-small";
        if (operation == "removeAgent")
            QVERIFY(awaitTask(model.scheduling().save(agent))->ok());
        if (operation == "saveInProject") {
            Project project;
            project.id = Uuid::random();
            project.name = "Garden";
            QVERIFY(awaitTask(model.saveProject(project))->ok());
            model.selectProject(project.id, model.chat(), model.context());
            QCOMPARE(model.context().projectID(), std::optional(project.id));
        }
        const ScheduledTask task{.id = Uuid::random(), .name = "Morning notes", .prompt = "Say good morning.",
                                 .agentID = {}, .model = std::string("dev/echo"), .projectID = {},
                                 .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = false,
                                 .createdAt = instantNow()};
        if (operation == "runTask")
            QVERIFY(awaitTask(model.scheduling().save(task))->ok());
        if (operation == "save" || operation == "saveInProject") {
            const auto sent = awaitTask(model.context().send("Hello", model.chat(), model.projects()));
            QVERIFY(sent.value_or(false));
            QTRY_VERIFY_WITH_TIMEOUT(!model.chat().isBusy(), 60000);
        }

        // Held requests and streams are waited for below; signals arm the destroyer.
        const bool bySignal = !trigger.startsWith("request:") && trigger != "stream" && trigger != "lock"
                              && trigger != "places" && trigger != "prompt";
        Destroyer destroyer(app, bySignal ? occurrence : 0);
        const auto fired = [&destroyer] { destroyer.fired(); };
        std::optional<std::string> heldRequest;
        std::optional<StorageLock> storageLock;
        const std::array heldPlaces{Uuid::random(), Uuid::random()};
        if (trigger.startsWith("step:")) {
            QObject::connect(&model, &ApplicationModel::signedInPassStep, &destroyer,
                             [fired, step = trigger.mid(5)](const QString& announced) {
                                 if (announced == step)
                                     fired();
                             });
        } else if (trigger == "activationEnded") {
            QObject::connect(&model, &ApplicationModel::activatingLocalAccountChanged, &destroyer,
                             [fired, &model] {
                                 if (!model.activatingLocalAccount())
                                     fired();
                             });
        } else if (trigger == "localDataChanged") {
            QObject::connect(&model, &ApplicationModel::localDataChanged, &destroyer, fired);
        } else if (trigger == "savedChatsChanged") {
            QObject::connect(&model, &ApplicationModel::savedChatsChanged, &destroyer, fired);
        } else if (trigger == "schedulingStarted") {
            QObject::connect(&model.scheduling(), &SchedulingModel::isStartedChanged, &destroyer, fired);
        } else if (trigger.startsWith("request:")) {
            const auto parts = trigger.mid(8).split(' ');
            heldRequest = parts.at(0).toStdString() + " " + parts.at(1).toStdString();
            // The account is read again by itself once the service answers, so every read of it is held.
            app.service.addCannedResponse(parts.at(0).toStdString(), parts.at(1).toStdString(), held(),
                                          parts.at(1) == QLatin1String("/api/account") ? -1 : 1);
        } else if (trigger == "places") {
            for (const Uuid& place : heldPlaces)
                QVERIFY(*awaitTask(ChatLoopSlots::shared().acquire(place)));
        } else if (trigger == "lock") {
            storageLock = EncryptedLocalStorage(app.dataDirectory() / "Local", model.localData()->context(), app.keys)
                       .lock()
                       .value();
        }
        if (trigger == "stream" || operation == "signOutWhileStreaming") {
            qmdev::ChatRound round;
            round.text = {"One", " two"};
            round.holdBeforeEvent = 1;
            app.service.queueChatRounds({round});
        }

        // The held request's method and path ("*" for any), and how many the service saw before.
        std::string method = "*", path = "*";
        if (heldRequest) {
            const auto space = heldRequest->find(' ');
            method = heldRequest->substr(0, space);
            path = heldRequest->substr(space + 1);
        }
        const auto matching = [&] {
            std::size_t count = 0;
            for (const auto& request : app.service.requests())
                if ((method == "*" || request.method == method) && (path == "*" || request.path == path))
                    ++count;
            return count;
        };
        const std::size_t matchingBefore = matching();

        // Every store of the account's data opened meanwhile, to see them all released in the end:
        // an operation that never resumes keeps its copy of the data.
        std::vector<std::weak_ptr<void>> stores;
        const auto keepStores = [&stores](const LocalAccountData& data) {
            stores.push_back(data.sharedProjects());
            stores.push_back(data.sharedAgents());
            stores.push_back(data.sharedTasks());
        };
        if (model.localData())
            keepStores(*model.localData());
        QObject::connect(&model, &ApplicationModel::localDataChanged, &destroyer, [&model, keepStores] {
            if (model.localData())
                keepStores(*model.localData());
        });

        int ended = 0;
        if (operation == "signIn") {
            model.signIn();
        } else if (operation == "signOut") {
            model.signOut();
        } else if (operation == "signOutUnsaved") {
            model.setDraft("Unsent text");
            model.signOut();
        } else if (operation == "signOutWhileStreaming") {
            follow(model.context().send("Hello", model.chat(), model.projects()), ended);
            QTRY_COMPARE_WITH_TIMEOUT(app.service.openChatStreams(), std::size_t(1), 60000);
            model.signOut();
            QTRY_VERIFY_WITH_TIMEOUT(model.dialogs().current(), 60000);
            QVERIFY(model.dialogs().current()->chooseTitled(QStringLiteral("Discard")));
        } else if (operation == "activate") {
            follow(model.activateLocalAccount(), ended);
            follow(model.activateLocalAccount(), ended);
            QCOMPARE(model.activationWaiterCount(), 1);
        } else if (operation == "forget") {
            follow(model.forgetLocalData(), ended);
        } else if (operation == "retry") {
            follow(model.scheduling().reload(), ended);
        } else if (operation == "send") {
            follow(model.context().send("Hello", model.chat(), model.projects()), ended);
        } else if (operation == "save" || operation == "saveInProject") {
            follow(model.chat().save(), ended);
        } else if (operation == "saveAgent") {
            follow(model.scheduling().save(agent), ended);
        } else if (operation == "removeAgent") {
            follow(model.scheduling().remove(agent), ended);
        } else if (operation == "runTask") {
            follow(model.scheduling().runNow(task.id), ended);
        }

        if (heldRequest) {
            QTRY_VERIFY_WITH_TIMEOUT(matching() > matchingBefore, 60000);
            QCOMPARE(ended, 0);
            app.model.reset();
            app.service.releaseHeldStreams();
        } else if (trigger == "stream") {
            QTRY_COMPARE_WITH_TIMEOUT(app.service.openChatStreams(), std::size_t(1), 60000);
            QCOMPARE(ended, 0);
            app.model.reset();
            app.service.releaseHeldStreams();
        } else if (trigger == "prompt") {
            QTRY_VERIFY_WITH_TIMEOUT(model.dialogs().current(), 60000);
            app.model.reset();
        } else if (trigger == "lock") {
            QTest::qWait(0);
            QCOMPARE(ended, 0); // still waiting for the lock
            app.model.reset();
            storageLock.reset();
        } else if (trigger == "places") {
            QTRY_COMPARE_WITH_TIMEOUT(ChatLoopSlots::shared().waitingCount(), std::size_t(1), 60000);
            app.model.reset();
            for (const Uuid& place : heldPlaces)
                ChatLoopSlots::shared().release(place);
        }
        // The model went at the wait the trigger marks, before the operation was done.
        QTRY_VERIFY_WITH_TIMEOUT(!app.model, 60000);
        QVERIFY(!destroyer.armed());
        app.service.releaseHeldStreams();
        // Every caller got its answer, and whatever was suspended has ended and let the stores go.
        QTRY_COMPARE_WITH_TIMEOUT(ended, awaited, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(stores.begin(), stores.end(), [](const auto& store) { return store.expired(); }),
                                 60000);
    }
};

QTEST_MAIN(tst_ApplicationModelLifetime)
#include "tst_ApplicationModelLifetime.moc"
