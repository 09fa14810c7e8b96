// test-needs: secret-service
// The context of one scheduled run, the service that builds it from the development service's account
// and the account's agent and project stores (real folders, a real keyring), and the runner
// interface's handling of contexts for runners without project support.
#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/ScheduledContextService.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include "StoreTesting.h"
#include "common/AwaitTask.h"
#include "common/ServiceFixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qm;

namespace {

// Every field the tests depend on is fixed here. No agent is set, so the projectID argument is the
// only way such a task can name a project until a test assigns agentID itself. The cron text is
// dereferenced straight after parsing and must therefore stay valid.
ScheduledTask makeTask(std::optional<Uuid> projectID = {})
{
    return ScheduledTask{.id = Uuid::random(), .name = "Task", .prompt = "Go.", .agentID = {},
                         .model = std::string("dev/echo"), .projectID = projectID,
                         .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = false,
                         .createdAt = instantNow()};
}

// The result of make is dereferenced unchecked, so callers must pass an origin that it accepts.
LocalAccountContext account(const char* origin, Uuid id)
{
    return *LocalAccountContext::make(QUrl(QString::fromLatin1(origin)), id);
}

// The cast yields null when the error is of another type, so a wrong kind of failure makes the
// check false and fails the test instead of crashing it.
bool isPrivacy(const Error& error, LocalPrivacyError::Kind kind)
{
    const auto* privacy = error.as<LocalPrivacyError>();
    return privacy && privacy->kind == kind;
}

// A runner that knows nothing of contexts.
class PlainRunner : public ScheduledTaskRunner {
public:
    // Counts the calls that get as far as the overload without a context.
    // plainRunnerRefusesProjects reads it to show that a refused task never arrived here.
    int runs = 0;
    using ScheduledTaskRunner::run;
    // Overriding this overload would hide the base class's other run, the one that also takes a
    // context. The using declaration above keeps it callable on a PlainRunner, and the last test
    // needs exactly that.
    QCoro::Task<Result<TaskRunOutcome>> run(ScheduledTask, CancellationToken) override
    {
        ++runs;
        co_return TaskRunOutcome(Uuid::random(), "ran");
    }
};

} // namespace

class tst_ScheduledTaskContext : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;

    // Each call makes a new store over the same folder, and only the owner tells them apart. A
    // test that wants the service and itself to use one store must keep the pointer, as snapshots
    // does.
    std::shared_ptr<ProjectStore> projectStore(const LocalAccountContext& owner)
    {
        return std::make_shared<ProjectStore>(m_root.path().toStdString(), owner, test::keyring());
    }
    std::shared_ptr<AgentStore> agentStore(const LocalAccountContext& owner)
    {
        return std::make_shared<AgentStore>(m_root.path().toStdString(), owner, test::keyring());
    }
    // Takes both the origin and the identifier from the fake service, so the context matches the
    // account that the service reports. A snapshot is refused once the two differ, as the end of
    // snapshots shows.
    static LocalAccountContext signedIn(const test::ServiceFixture& fixture)
    {
        return *LocalAccountContext::make(QUrl(QString::fromStdString(fixture.service.baseUrl())),
                                          *Uuid::parse(*fixture.service.account().id));
    }

private Q_SLOTS:
    void serviceBelongsToOneAccount()
    {
        test::ServiceFixture fixture;
        const Uuid id = Uuid::random();
        const auto mine = account("https://quillmere.test", id);
        APIClient& client = *fixture.client;
        // The matching case comes first. After it one argument at a time is replaced, so each
        // refusal below has a single cause.
        QVERIFY(ScheduledContextService::make(client, mine, projectStore(mine), agentStore(mine)).ok());
        // Each foreign account differs in one part only: the first has the same identifier on port
        // 8443, the second the same origin with a new identifier. Comparing just one of the two
        // parts would let one of them through.
        for (const auto& other : {account("https://quillmere.test:8443", id), account("https://quillmere.test", Uuid::random())}) {
            QVERIFY(isPrivacy(ScheduledContextService::make(client, mine, projectStore(other), agentStore(mine)).error(),
                              LocalPrivacyError::invalidContext));
            QVERIFY(isPrivacy(ScheduledContextService::make(client, mine, projectStore(mine), agentStore(other)).error(),
                              LocalPrivacyError::invalidContext));
        }
        // A null store gives the same error as a foreign one.
        QVERIFY(isPrivacy(ScheduledContextService::make(client, mine, nullptr, agentStore(mine)).error(),
                          LocalPrivacyError::invalidContext));
        QVERIFY(isPrivacy(ScheduledContextService::make(client, mine, projectStore(mine), nullptr).error(),
                          LocalPrivacyError::invalidContext));
    }

    // The steps build on each other: the project is stored, changed and removed, its store closed,
    // and then the account altered. Moving a step changes what the later ones see, and an added
    // snapshot changes the request count at the end.
    void snapshots()
    {
        test::ServiceFixture fixture;
        const auto mine = signedIn(fixture);
        const auto projects = projectStore(mine);
        const auto agents = agentStore(mine);
        const auto contexts = *ScheduledContextService::make(*fixture.client, mine, projects, agents);
        const Uuid projectID = Uuid::random();
        Project project{.id = projectID, .name = "Garden", .instructions = "Metric units.", .importedFiles = {},
                        .workspaceBookmark = {}, .savedChatIDs = {}, .agentID = {}};
        QVERIFY(test::awaitTask(projects->upsert(project))->ok());
        const Agent agent{.id = Uuid::random(), .name = "Gardener", .instructions = "", .model = "dev/echo",
                          .temperature = {}, .projectID = projectID};
        QVERIFY(test::awaitTask(agents->save({agent}))->ok());

        const auto plain = test::awaitTask(contexts.snapshot(makeTask()));
        // With neither project nor agent, only the account is filled in, and the two checks that
        // follow show that such a run gets no local access, instructions or attachments.
        QCOMPARE(plain->value(), (ScheduledTaskContext{contexts.account(), std::nullopt, std::nullopt}));
        QCOMPARE(plain->value().localAccessMode(), LocalAccessMode::off);
        const auto turn = plain->value().turnContext("", "");
        QVERIFY(turn->systemInstructions.empty() && turn->attachments.empty());

        // The project as it is now, not as it was when the task was saved; an agent's project serves
        // a task without one; a deleted agent leaves none.
        project.instructions = "Imperial units.";
        QVERIFY(test::awaitTask(projects->upsert(project))->ok());
        const auto withProject = test::awaitTask(contexts.snapshot(makeTask(projectID)));
        QCOMPARE(withProject->value().project->instructions, std::string("Imperial units."));
        QCOMPARE(withProject->value().project->projectID, projectID);
        // This task names no project of its own, so the project found below can only have come
        // from the agent.
        auto byAgent = makeTask();
        byAgent.agentID = agent.id;
        const auto withAgent = test::awaitTask(contexts.snapshot(byAgent));
        QCOMPARE(withAgent->value().agent, std::optional(agent));
        QCOMPARE(withAgent->value().project->projectID, projectID);
        // No stored agent has this new identifier, which is the state a deleted agent leaves
        // behind. The snapshot still succeeds, but the project that came through the agent is gone
        // as well.
        byAgent.agentID = Uuid::random();
        QCOMPARE(test::awaitTask(contexts.snapshot(byAgent))->value(),
                 (ScheduledTaskContext{contexts.account(), std::nullopt, std::nullopt}));

        // Copies share the one store.
        const ScheduledContextService copy = contexts;
        // The project is removed after the copy was made, and the copy notices. Unlike a missing
        // agent, a missing project that the task itself names is an error.
        QVERIFY(test::awaitTask(projects->remove(projectID))->ok());
        QVERIFY(isPrivacy(test::awaitTask(copy.snapshot(makeTask(projectID)))->error(),
                          LocalPrivacyError::invalidRecord));

        // Zero retention refuses before the project store is asked: a closed store would answer `locked`.
        (void)test::awaitTask(projects->close());
        auto zeroRetention = fixture.service.account();
        zeroRetention.zeroRetention = true;
        fixture.service.setAccount(zeroRetention);
        // The second task names a project and would reach the closed store if the retention check
        // came later.
        for (const auto& task : {makeTask(), makeTask(projectID)}) {
            const auto refused = test::awaitTask(contexts.snapshot(task));
            QVERIFY(!refused->ok());
            QCOMPARE(refused->error().as<TaskRunnerError>()->kind, TaskRunnerError::zeroRetention);
        }
        zeroRetention.zeroRetention = false;
        fixture.service.setAccount(zeroRetention);
        // With retention back to normal the same task does reach the closed store, which proves
        // that the refusal above came first.
        QVERIFY(isPrivacy(test::awaitTask(contexts.snapshot(makeTask(projectID)))->error(),
                          LocalPrivacyError::locked));

        // A run never goes out for an account other than the one whose data holds the task.
        auto other = fixture.service.account();
        other.id = Uuid::random().toString();
        fixture.service.setAccount(other);
        // The task has no project, so the closed project store cannot be the reason for this
        // error.
        QCOMPARE(test::awaitTask(contexts.snapshot(makeTask()))->error().as<TaskRunnerError>()->kind,
                 TaskRunnerError::signedOut);
        // One account request for each of the nine snapshots above, refused ones included: the
        // account is asked for anew each time and not remembered.
        QCOMPARE(fixture.service.requestCount("GET", "/api/account"), std::size_t(9));
        (void)test::awaitTask(agents->close());
    }

    // A runner without context support runs only tasks and contexts without a project.
    void plainRunnerRefusesProjects()
    {
        PlainRunner runner;
        QVERIFY(test::awaitTask(runner.run(makeTask(), ScheduledTaskContext{}, {}))->ok());
        ScheduledTaskContext withProject;
        withProject.project = ProjectTurnSnapshot{Uuid::random(), "", {}, {}};
        // The project is named once by the task alone and once by the context alone; either is
        // enough for a refusal.
        for (const auto& [task, context] : {std::pair{makeTask(Uuid::random()), ScheduledTaskContext{}},
                                            std::pair{makeTask(), withProject}}) {
            const auto refused = test::awaitTask(runner.run(task, context, {}));
            QCOMPARE(refused->error().as<SchedulerError>()->kind, SchedulerError::projectContextUnavailable);
        }
        // Only the first call, without any project, reached the runner.
        QCOMPARE(runner.runs, 1);
    }
};

QTEST_GUILESS_MAIN(tst_ScheduledTaskContext)
#include "tst_ScheduledTaskContext.moc"
