// The context of one scheduled run, the service that builds it from the account's projects, and
// the runner interface's handling of contexts for runners without project support.
#include "QuillmereKit/Scheduling/ScheduledContextService.h"
#include "QuillmereKit/Scheduling/SchedulerError.h"
#include "QuillmereKit/Scheduling/TaskRunnerError.h"
#include "QuillmereKit/Storage/LocalPrivacyError.h"

#include "common/AwaitTask.h"

#include <QTest>

#include <map>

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
    const Uuid m_accountID = Uuid::random();
    std::map<Uuid, Project> m_projects;
    int m_reads = 0;

    Result<ScheduledContextService> service(const LocalAccountContext& projectsAccount)
    {
        return ScheduledContextService::make(account("https://quillmere.test", m_accountID), projectsAccount,
                                             [this](Uuid id) -> QCoro::Task<Result<std::optional<Project>>> {
                                                 ++m_reads;
                                                 const auto found = m_projects.find(id);
                                                 co_return found == m_projects.end() ? std::nullopt
                                                                                     : std::optional(found->second);
                                             });
    }

private Q_SLOTS:
    void serviceBelongsToOneAccount()
    {
        QVERIFY(service(account("https://quillmere.test", m_accountID)).ok());
        QVERIFY(isPrivacy(service(account("https://quillmere.test:8443", m_accountID)).error(),
                          LocalPrivacyError::invalidContext));
        QVERIFY(isPrivacy(service(account("https://quillmere.test", Uuid::random())).error(),
                          LocalPrivacyError::invalidContext));
    }

    void snapshots()
    {
        auto contexts = *service(account("https://quillmere.test", m_accountID));
        m_reads = 0;
        const Uuid projectID = Uuid::random();
        Project project{.id = projectID, .name = "Garden", .instructions = "Metric units.", .importedFiles = {},
                        .workspaceBookmark = {}, .savedChatIDs = {}, .agentID = {}};
        m_projects[projectID] = project;

        // Zero retention refuses before any project is read, with a project or without.
        for (const auto& task : {makeTask(), makeTask(projectID)}) {
            const auto refused = test::awaitTask(contexts.snapshot(task, true));
            QCOMPARE(refused->error().as<TaskRunnerError>()->kind, TaskRunnerError::zeroRetention);
        }
        QCOMPARE(m_reads, 0);

        const auto plain = test::awaitTask(contexts.snapshot(makeTask(), false));
        QCOMPARE(plain->value(), (ScheduledTaskContext{contexts.account(), std::nullopt}));
        QCOMPARE(plain->value().localAccessMode(), LocalAccessMode::off);
        const auto turn = plain->value().turnContext("", "");
        QVERIFY(turn->systemInstructions.empty() && turn->attachments.empty());

        // The project as it is now, not as it was when the task was saved.
        m_projects[projectID].instructions = "Imperial units.";
        const auto withProject = test::awaitTask(contexts.snapshot(makeTask(projectID), false));
        QCOMPARE(withProject->value().project->instructions, std::string("Imperial units."));
        QCOMPARE(withProject->value().project->projectID, projectID);

        m_projects[projectID].name = "  ";
        QVERIFY(isPrivacy(test::awaitTask(contexts.snapshot(makeTask(projectID), false))->error(),
                          LocalPrivacyError::invalidRecord));
        m_projects.erase(projectID);
        QVERIFY(isPrivacy(test::awaitTask(contexts.snapshot(makeTask(projectID), false))->error(),
                          LocalPrivacyError::invalidRecord));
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
