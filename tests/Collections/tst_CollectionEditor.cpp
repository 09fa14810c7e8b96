// The editor pane's item and what its close handlers do to the application model.
#include "Quillmere/Collections/CollectionEditor.h"

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/Sleep.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"

#include <QTest>

#include <string>
#include <vector>

using namespace qm;

namespace {

// The application model as the pane's close handlers see it, recording what they ask of it.
class PaneHost : public QObject {
    Q_OBJECT
public:
    // Calls in the order they arrive. The tests compare the whole list, so a missing, extra or
    // reordered call fails them.
    std::vector<std::string> calls;
    std::optional<Uuid> selectedAgentID;
    std::optional<Uuid> selectedProjectID;
    // While true, refreshAgents() keeps waiting. A test sets it before closing the pane and clears
    // it to let the reload finish.
    bool refreshHeld = false;
    bool refreshEnded = false;

    void setSelectedAgentID(std::optional<Uuid> id)
    {
        calls.push_back("select agent");
        selectedAgentID = id;
    }
    void setSelectedProjectID(std::optional<Uuid> id)
    {
        calls.push_back("select project");
        selectedProjectID = id;
    }
    void closeCollectionEditor() { calls.push_back("close"); }
    // The call is recorded before the first wait, so it is already in the list when the close
    // handler returns, even though the reload is still pending.
    QCoro::Task<void> refreshAgents()
    {
        calls.push_back("refresh agents");
        // The coroutine may resume after the host is destroyed. The guarded pointer then reads
        // null, which ends the loop and skips the write to refreshEnded.
        QPointer<PaneHost> self(this);
        while (self && self->refreshHeld)
            (void)co_await sleepFor(std::chrono::milliseconds(1));
        if (self)
            refreshEnded = true;
    }
};

// What outlives the model below: whether its reload still waits, and what the reload did.
struct ReloadWatch {
    // Starts true so that the reload is still waiting when the test destroys the model.
    bool held = true;
    std::vector<std::string> steps;
};

// An application model whose coroutines end with it, as the application's own does.
class GoingHost : public QObject {
    Q_OBJECT
public:
    using CoroutineLifetime = EndsWithObject;
    explicit GoingHost(std::shared_ptr<ReloadWatch> watch) : m_watch(std::move(watch)) {}

    // Empty, because the test using this host looks only at the reload.
    void setSelectedAgentID(std::optional<Uuid>) {}
    void closeCollectionEditor() {}
    QCoro::Task<void> refreshAgents()
    {
        // The watch is the coroutine's own, so a reload running on past the model is seen, not undefined.
        const std::shared_ptr<ReloadWatch> watch = m_watch;
        // The destructor runs when the coroutine's frame goes, whether the body finished or was
        // destroyed at its wait. "reload ended" is therefore recorded either way, and only the
        // step before it tells the two apart. It is declared after the shared pointer, so it is
        // destroyed first and its reference is still valid.
        struct Ended {
            ReloadWatch& watch;
            ~Ended() { watch.steps.push_back("reload ended"); }
        } ended{*watch};
        watch->steps.push_back("reload started");
        while (watch->held)
            (void)co_await sleepFor(std::chrono::milliseconds(1));
        // Reached only if the coroutine is resumed after held turns false, which must not happen
        // once the model is gone.
        watch->steps.push_back("agents set on the model");
    }

private:
    std::shared_ptr<ReloadWatch> m_watch;
};

Agent makeAgent()
{
    return Agent{.id = Uuid::random(), .name = "Writer", .instructions = "Write.", .model = "dev/echo",
                 .temperature = {}, .projectID = {}};
}

Project makeProject()
{
    Project project;
    project.id = Uuid::random();
    project.name = "Notes";
    return project;
}

} // namespace

class tst_CollectionEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each factory must set the kind, take over the item's own identifier, and leave the accessors
    // of the other two kinds null.
    void carriesTheItemAndItsIdentifier()
    {
        const AgentDraft agentDraft(std::nullopt, "dev/echo");
        const TaskDraft taskDraft(std::nullopt, "dev/echo");
        const Project project = makeProject();

        const auto agent = CollectionEditor::agent(agentDraft);
        QCOMPARE(agent.kind(), CollectionEditor::Kind::agent);
        QCOMPARE(agent.id(), agentDraft.id);
        QVERIFY(agent.agentDraft() && *agent.agentDraft() == agentDraft);
        QVERIFY(!agent.taskDraft() && !agent.project());

        const auto task = CollectionEditor::task(taskDraft);
        QCOMPARE(task.kind(), CollectionEditor::Kind::task);
        QCOMPARE(task.id(), taskDraft.id);
        QVERIFY(task.taskDraft() && *task.taskDraft() == taskDraft);
        QVERIFY(!task.agentDraft() && !task.project());

        const auto projectItem = CollectionEditor::project(project);
        QCOMPARE(projectItem.kind(), CollectionEditor::Kind::project);
        QCOMPARE(projectItem.id(), project.id);
        QVERIFY(projectItem.project() && *projectItem.project() == project);
        QVERIFY(!projectItem.agentDraft() && !projectItem.taskDraft());
    }

    void closingAnAgentEditorSelectsTheSavedAgentAndReloadsAgents_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addRow("saved") << true;
        QTest::addRow("left without saving") << false;
    }
    void closingAnAgentEditorSelectsTheSavedAgentAndReloadsAgents()
    {
        QFETCH(bool, saved);
        PaneHost host;
        const Uuid previous = Uuid::random();
        // A selection made beforehand shows that leaving without saving keeps it, rather than
        // merely leaving it empty.
        host.selectedAgentID = previous;
        host.refreshHeld = true;
        const Agent agent = makeAgent();

        closeAgentEditor(host, saved ? std::optional(agent) : std::nullopt);
        // The pane is gone before the agent list has been reloaded.
        const std::vector<std::string> expected = saved
            ? std::vector<std::string>{"select agent", "close", "refresh agents"}
            : std::vector<std::string>{"close", "refresh agents"};
        // No event loop has run since the close, so these calls were all made before
        // closeAgentEditor() returned.
        QCOMPARE(host.calls, expected);
        QCOMPARE(host.selectedAgentID, saved ? agent.id : previous);
        QVERIFY(!host.refreshEnded);
        host.refreshHeld = false;
        // The retrying check runs the event loop, which the coroutine's sleep needs in order to
        // wake and see the cleared flag.
        QTRY_VERIFY(host.refreshEnded);
    }

    // The model goes while the reload the pane started still waits: the reload ends at that wait,
    // and nothing of it runs on the model afterwards.
    void theAgentReloadOutlivesNoModel()
    {
        auto watch = std::make_shared<ReloadWatch>();
        auto host = std::make_unique<GoingHost>(watch);
        closeAgentEditor(*host, std::nullopt);
        QCOMPARE(watch->steps, std::vector<std::string>{"reload started"});
        host.reset();
        // Releasing the wait after the model is gone would let a surviving reload run on and
        // record "agents set on the model", so the list below could never match.
        watch->held = false;
        // The extra parentheses keep the macro from splitting the list at its comma.
        QTRY_COMPARE(watch->steps, (std::vector<std::string>{"reload started", "reload ended"}));
    }

    // Both selections are set first, so a handler that changed or cleared either would be noticed.
    void closingATaskEditorChangesNoSelection()
    {
        PaneHost host;
        const Uuid agent = Uuid::random(), project = Uuid::random();
        host.selectedAgentID = agent;
        host.selectedProjectID = project;
        closeTaskEditor(host);
        QCOMPARE(host.calls, std::vector<std::string>{"close"});
        QCOMPARE(host.selectedAgentID, agent);
        QCOMPARE(host.selectedProjectID, project);
    }

    void closingAProjectEditorSelectsTheSavedProject_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addRow("saved") << true;
        QTest::addRow("left without saving") << false;
    }
    void closingAProjectEditorSelectsTheSavedProject()
    {
        QFETCH(bool, saved);
        PaneHost host;
        const Uuid previous = Uuid::random();
        host.selectedProjectID = previous;
        const Project project = makeProject();
        closeProjectEditor(host, saved ? std::optional(project) : std::nullopt);
        // The selection comes before the close, and unlike an agent's editor no reload follows.
        const std::vector<std::string> expected =
            saved ? std::vector<std::string>{"select project", "close"} : std::vector<std::string>{"close"};
        QCOMPARE(host.calls, expected);
        QCOMPARE(host.selectedProjectID, saved ? project.id : previous);
    }
};

// No window is needed, but the application object still supplies the event loop that the waiting
// coroutines depend on.
QTEST_GUILESS_MAIN(tst_CollectionEditor)
#include "tst_CollectionEditor.moc"
