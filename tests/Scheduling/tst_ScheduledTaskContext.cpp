// test-needs: secret-service
// The context of one scheduled run, the service that builds it from the account's project store (real
// folders, a real keyring), and the runner interface's handling of contexts for runners without
// project support.
#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/ScheduledContextService.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"

#include "StoreTesting.h"
#include "common/AwaitTask.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qm;

namespace {

ScheduledTask makeTask(std::optional<Uuid> projectID = {})
{
    return ScheduledTask{.id = Uuid::random(), .name = "Task", .prompt = "Go.", .agentID = {},
                         .model = std::string("dev/echo"), .projectID = projectID,
                         .cron = *CronExpression::parse("0 9 * * *"), .enabled = true, .notify = false,
                         .createdAt = instantNow()};
}

LocalAccountContext account(const char* origin, Uuid id)
{
    return *LocalAccountContext::make(QUrl(QString::fromLatin1(origin)), id);
}

bool isPrivacy(const Error& error, LocalPrivacyError::Kind kind)
{
    const auto* privacy = error.as<LocalPrivacyError>();
    return privacy && privacy->kind == kind;
}

// A runner that knows nothing of contexts.
class PlainRunner : public ScheduledTaskRunner {
public:
    int runs = 0;
    using ScheduledTaskRunner::run;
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
    const Uuid m_accountID = Uuid::random();

    std::shared_ptr<ProjectStore> projectStore(const LocalAccountContext& owner)
    {
        return std::make_shared<ProjectStore>(m_root.path().toStdString(), owner, test::keyring());
    }

private Q_SLOTS:
    void serviceBelongsToOneAccount()
    {
        const auto mine = account("https://quillmere.test", m_accountID);
        QVERIFY(ScheduledContextService::make(mine, projectStore(mine)).ok());
        for (const auto& other : {account("https://quillmere.test:8443", m_accountID),
                                  account("https://quillmere.test", Uuid::random())}) {
            QVERIFY(isPrivacy(ScheduledContextService::make(mine, projectStore(other)).error(),
                              LocalPrivacyError::invalidContext));
        }
        QVERIFY(isPrivacy(ScheduledContextService::make(mine, nullptr).error(), LocalPrivacyError::invalidContext));
    }

    void snapshots()
    {
        const auto mine = account("https://quillmere.test", m_accountID);
        const auto projects = projectStore(mine);
        const auto contexts = *ScheduledContextService::make(mine, projects);
        const Uuid projectID = Uuid::random();
        Project project{.id = projectID, .name = "Garden", .instructions = "Metric units.", .importedFiles = {},
                        .workspaceBookmark = {}, .savedChatIDs = {}, .agentID = {}};
        QVERIFY(test::awaitTask(projects->upsert(project))->ok());

        const auto plain = test::awaitTask(contexts.snapshot(makeTask(), {}));
        QCOMPARE(plain->value(), (ScheduledTaskContext{contexts.account(), std::nullopt}));
        QCOMPARE(plain->value().localAccessMode(), LocalAccessMode::off);
        const auto turn = plain->value().turnContext("", "");
        QVERIFY(turn->systemInstructions.empty() && turn->attachments.empty());

        // The project as it is now, not as it was when the task was saved.
        project.instructions = "Imperial units.";
        QVERIFY(test::awaitTask(projects->upsert(project))->ok());
        const auto withProject = test::awaitTask(contexts.snapshot(makeTask(projectID), {}));
        QCOMPARE(withProject->value().project->instructions, std::string("Imperial units."));
        QCOMPARE(withProject->value().project->projectID, projectID);

        // Copies share the one store.
        const ScheduledContextService copy = contexts;
        QVERIFY(test::awaitTask(projects->remove(projectID))->ok());
        QVERIFY(isPrivacy(test::awaitTask(copy.snapshot(makeTask(projectID), {}))->error(),
                          LocalPrivacyError::invalidRecord));

        // Zero retention refuses before the store is asked: a closed store would answer `locked`.
        (void)test::awaitTask(projects->close());
        for (const auto& task : {makeTask(), makeTask(projectID)}) {
            const auto refused = test::awaitTask(contexts.snapshot(task, LocalRetentionPolicy{true}));
            QVERIFY(!refused->ok());
            QCOMPARE(refused->error().as<TaskRunnerError>()->kind, TaskRunnerError::zeroRetention);
        }
        QVERIFY(isPrivacy(test::awaitTask(contexts.snapshot(makeTask(projectID), {}))->error(),
                          LocalPrivacyError::locked));
    }

    // A runner without context support runs only tasks and contexts without a project.
    void plainRunnerRefusesProjects()
    {
        PlainRunner runner;
        QVERIFY(test::awaitTask(runner.run(makeTask(), ScheduledTaskContext{}, {}))->ok());
        ScheduledTaskContext withProject;
        withProject.project = ProjectTurnSnapshot{Uuid::random(), "", {}, {}};
        for (const auto& [task, context] : {std::pair{makeTask(Uuid::random()), ScheduledTaskContext{}},
                                            std::pair{makeTask(), withProject}}) {
            const auto refused = test::awaitTask(runner.run(task, context, {}));
            QCOMPARE(refused->error().as<SchedulerError>()->kind, SchedulerError::projectContextUnavailable);
        }
        QCOMPARE(runner.runs, 1);
    }
};

QTEST_GUILESS_MAIN(tst_ScheduledTaskContext)
#include "tst_ScheduledTaskContext.moc"
