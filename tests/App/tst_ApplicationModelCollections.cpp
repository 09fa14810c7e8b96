// test-needs: secret-service
// The application model's projects, agents and editor pane, against the development service, the
// session's Secret Service and the signed-in account's real stores.

#include "AppFixture.h"

#include "Quillmere/Collections/CollectionEditor.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/ScheduledTasks/TaskEditorController.h"
#include "Quillmere/Scheduling/SchedulingModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Projects/ProjectStore.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/TaskDraft.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Storage/StorageLock.h"

using namespace qm;
using namespace qm::test;
using qm::ui::ApplicationModel;
using qm::ui::Destination;

namespace {

Project projectNamed(std::string name, std::optional<Uuid> agentID = {})
{
    Project project;
    project.id = Uuid::random();
    project.name = std::move(name);
    project.instructions = "Keep it short.";
    project.agentID = agentID;
    return project;
}

Agent agentNamed(std::string name, std::string model = "dev/echo-small", std::optional<Uuid> projectID = {})
{
    Agent agent;
    agent.id = Uuid::random();
    agent.name = std::move(name);
    agent.instructions = name + " answers.";
    agent.model = std::move(model);
    agent.projectID = projectID;
    return agent;
}

std::vector<Uuid> ids(const std::vector<Project>& projects)
{
    std::vector<Uuid> list;
    for (const auto& project : projects)
        list.push_back(project.id);
    return list;
}

// The account's agents, saved in its store and loaded into the model.
bool keepAgents(ApplicationModel& model, std::vector<Agent> agents)
{
    if (!awaitTask(model.localData()->agents().save(std::move(agents)))->ok())
        return false;
    return awaitTask(model.refreshAgents());
}

} // namespace

class tst_ApplicationModelCollections : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Saved projects come back listed in name order, for the model and the task editor's picker;
    // signed out, saving is refused and a refresh empties the list without touching the picker's.
    void projectsFollowTheStore()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const auto zinnia = projectNamed("Zinnia"), aster = projectNamed("aster");
        QVERIFY(awaitTask(model.saveProject(zinnia))->ok());
        QVERIFY(awaitTask(model.saveProject(aster))->ok());
        QCOMPARE(ids(model.projects()), (std::vector{aster.id, zinnia.id}));
        QCOMPARE(ids(model.scheduling().projects()), (std::vector{aster.id, zinnia.id}));

        auto invalid = projectNamed("  ");
        const auto refused = awaitTask(model.saveProject(invalid));
        QVERIFY(!refused->ok());
        QCOMPARE(refused->error().as<LocalPrivacyError>()->kind, LocalPrivacyError::invalidRecord);
        QCOMPARE(model.projects().size(), std::size_t(2));

        QVERIFY(app.signOut());
        model.scheduling().setProjects({zinnia});
        QSignalSpy changed(&model, &ApplicationModel::projectsChanged);
        model.setProjects({aster});
        QVERIFY(awaitTask(model.refreshProjects()));
        QVERIFY(model.projects().empty());
        QCOMPARE(ids(model.scheduling().projects()), std::vector{zinnia.id});
        const auto locked = awaitTask(model.saveProject(projectNamed("Late")));
        QVERIFY(!locked->ok());
        QCOMPARE(QString::fromStdString(locked->error().description()),
                 QStringLiteral("Local account data is locked. Sign in again."));

        // Signing in again lists what the account's store holds.
        QVERIFY(app.signIn());
        QCOMPARE(ids(model.projects()), (std::vector{aster.id, zinnia.id}));
        QCOMPARE(ids(model.scheduling().projects()), (std::vector{aster.id, zinnia.id}));
    }

    // Deleting a project first stops every chat that uses it (a streaming turn is stopped and
    // awaited) and closes its context; a chat on another project is left alone.
    void deletingAProjectStopsTheChatsUsingIt_data()
    {
        QTest::addColumn<bool>("mainUsesIt");
        QTest::addColumn<bool>("quickUsesIt");
        QTest::addRow("the main chat's") << true << false;
        QTest::addRow("the quick chat's only") << false << true;
    }
    void deletingAProjectStopsTheChatsUsingIt()
    {
        QFETCH(bool, mainUsesIt);
        QFETCH(bool, quickUsesIt);
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const auto doomed = projectNamed("Doomed"), kept = projectNamed("Kept");
        QVERIFY(awaitTask(model.saveProject(doomed))->ok());
        QVERIFY(awaitTask(model.saveProject(kept))->ok());

        // The quick chat's pair, registered as the panel registers it.
        auto quickSession = std::make_unique<ChatSession>(model.client(), model.catalog(), std::nullopt,
                                                          *app.catalogDefaults);
        auto quickContext = std::make_unique<ChatContext>();
        model.setOtherSession(quickSession.get());
        model.setOtherContext(quickContext.get());
        model.context().setProjectID(mainUsesIt ? doomed.id : kept.id);
        quickContext->setProjectID(quickUsesIt ? doomed.id : kept.id);

        // A turn of the main chat that streams until the service is told to go on.
        qmdev::ChatRound held;
        held.text = {"Still ", "talking."};
        held.holdBeforeEvent = 1;
        app.service.queueChatRounds({held});
        auto turn = model.chat().send("Hello", TurnContext{});
        QTRY_COMPARE_WITH_TIMEOUT(app.service.openChatStreams(), std::size_t(1), 60000);

        bool deleted = false;
        [](ApplicationModel& model, Project project, bool& done) -> QCoro::Task<void> {
            co_await model.deleteProject(std::move(project));
            done = true;
        }(model, doomed, deleted);
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 60000);
        // The main chat's turn ended before the project went, or runs on when it had another.
        QCOMPARE(model.chat().isBusy(), !mainUsesIt);
        app.service.releaseHeldStreams();

        QCOMPARE(ids(model.projects()), std::vector{kept.id});
        QCOMPARE(model.chat().hasContent(), true); // the conversation stays
        QCOMPARE(model.context().projectID(), mainUsesIt ? std::nullopt : std::optional(kept.id));
        QCOMPARE(quickContext->projectID(), quickUsesIt ? std::nullopt : std::optional(kept.id));
        QVERIFY(awaitTask(std::move(turn)));
        model.setOtherSession(nullptr);
        model.setOtherContext(nullptr);
    }

    // Choosing a project applies its default agent when that agent still exists; choosing none
    // keeps the agent. Applying an agent takes its project along; an agent whose model is not
    // offered changes nothing and says why.
    void choosingProjectsAndAgents()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const auto helper = agentNamed("Helper"), gone = agentNamed("Gone");
        const auto unavailable = agentNamed("Offline", "dev/offline");
        const auto withProject = projectNamed("With agent", helper.id);
        const auto orphan = projectNamed("Orphan", gone.id);
        const auto travelling = agentNamed("Traveller", "dev/echo", orphan.id);
        QVERIFY(keepAgents(model, {helper, unavailable, travelling}));
        QVERIFY(awaitTask(model.saveProject(withProject))->ok());
        QVERIFY(awaitTask(model.saveProject(orphan))->ok());
        auto& session = model.chat();
        auto& context = model.context();

        model.selectProject(withProject.id, session, context);
        QCOMPARE(context.projectID(), std::optional(withProject.id));
        QCOMPARE(context.agentID(), std::optional(helper.id));
        QCOMPARE(session.modelID(), helper.model);
        QCOMPARE(session.conversation().settings.system, helper.instructions);

        model.selectProject(orphan.id, session, context);
        QCOMPARE(context.projectID(), std::optional(orphan.id));
        QCOMPARE(context.agentID(), std::optional(helper.id));
        model.selectProject(std::nullopt, session, context);
        QCOMPARE(context.projectID(), std::nullopt);
        QCOMPARE(context.agentID(), std::optional(helper.id));

        model.applyAgent(unavailable, session, context);
        QCOMPARE(model.errorMessage(), std::optional<std::string>("This agent's model is unavailable. Choose another model in Agents."));
        QCOMPARE(context.agentID(), std::optional(helper.id));
        QCOMPARE(session.modelID(), helper.model);

        model.applyAgent(travelling, session, context);
        QCOMPARE(context.agentID(), std::optional(travelling.id));
        QCOMPARE(context.projectID(), std::optional(orphan.id));
        QCOMPARE(session.modelID(), travelling.model);
        model.applyAgent(std::nullopt, session, context);
        QCOMPARE(context.agentID(), std::nullopt);
        QCOMPARE(context.projectID(), std::optional(orphan.id));
        QCOMPARE(session.conversation().settings.system, std::string());

        // While a turn runs, neither changes anything.
        qmdev::ChatRound held;
        held.text = {"Busy."};
        held.holdBeforeEvent = 1;
        app.service.queueChatRounds({held});
        auto turn = session.send("Hello", TurnContext{});
        QTRY_COMPARE_WITH_TIMEOUT(app.service.openChatStreams(), std::size_t(1), 60000);
        model.selectProject(withProject.id, session, context);
        model.applyAgent(helper, session, context);
        QCOMPARE(context.projectID(), std::optional(orphan.id));
        QCOMPARE(context.agentID(), std::nullopt);
        app.service.releaseHeldStreams();
        QVERIFY(awaitTask(std::move(turn)));
    }

    // The pane's task editor: made on the open task draft, closing the pane into the scheduled tasks
    // with the saved task selected; "Edit" of a task opens its draft.
    void theTaskEditorOfThePane()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        QTRY_VERIFY_WITH_TIMEOUT(model.scheduling().isStarted(), 60000);
        QVERIFY(!model.makeTaskEditor()); // no task draft open
        model.setDestination(Destination::ScheduledTasks);
        model.createCollectionItem();
        std::unique_ptr<QObject> made(model.makeTaskEditor());
        auto* editor = qobject_cast<ui::TaskEditorController*>(made.get());
        QVERIFY(editor && !editor->isExisting());
        editor->setName(QStringLiteral("Digest"));
        editor->setPrompt(QStringLiteral("Write the digest."));
        editor->setModel(QString::fromStdString(model.catalog().selectedModelID().value_or("")));
        QVERIFY(editor->canSave());
        model.setDestination(Destination::Agents);
        QVERIFY(awaitTask(editor->save(false)));
        QVERIFY(!model.collectionEditor());
        QCOMPARE(model.destination(), Destination::ScheduledTasks);
        QCOMPARE(model.scheduling().selectedTaskID(), std::optional(editor->draft().id));

        model.editScheduledTask(QString::fromStdString(editor->draft().id.toString()));
        QCOMPARE(model.collectionEditor()->kind(), CollectionEditor::Kind::task);
        QCOMPARE(model.collectionEditor()->taskDraft()->name, std::string("Digest"));
        std::unique_ptr<QObject> again(model.makeTaskEditor());
        QVERIFY(qobject_cast<ui::TaskEditorController*>(again.get())->isExisting());
    }

    // The new-item button opens the editor of the section shown, with the selected model; closing
    // an editor shows its own section.
    void theEditorPane()
    {
        AppFixture app;
        auto& model = app.build();
        model.setDestination(Destination::Agents);
        model.createCollectionItem();
        QVERIFY(!model.collectionEditor()); // no local data

        QVERIFY(app.signIn());
        const std::string selected = model.catalog().selectedModelID().value_or("");
        model.setDestination(Destination::Chat);
        model.createCollectionItem();
        QVERIFY(!model.collectionEditor());

        model.setDestination(Destination::Agents);
        model.createCollectionItem();
        QCOMPARE(model.collectionEditor()->kind(), CollectionEditor::Kind::agent);
        QCOMPARE(model.collectionEditor()->agentDraft()->model, selected);

        model.setDestination(Destination::Projects);
        model.createCollectionItem();
        const Project* fresh = model.collectionEditor()->project();
        QVERIFY(fresh && fresh->name.empty() && fresh->savedChatIDs.empty() && !fresh->agentID);

        model.closeCollectionEditor();
        QCOMPARE(model.destination(), Destination::Projects);
        model.setDestination(Destination::ScheduledTasks);
        QTRY_VERIFY_WITH_TIMEOUT(model.scheduling().isStarted(), 60000);
        model.createCollectionItem();
        QCOMPARE(model.collectionEditor()->kind(), CollectionEditor::Kind::task);
        QCOMPARE(model.collectionEditor()->taskDraft()->model, selected);

        // Closing a task editor while the agents are shown goes back to the tasks.
        model.setDestination(Destination::Agents);
        QSignalSpy editorChanged(&model, &ApplicationModel::collectionEditorChanged);
        model.closeCollectionEditor();
        QCOMPARE(model.destination(), Destination::ScheduledTasks);
        QVERIFY(!model.collectionEditor());
        model.closeCollectionEditor(); // told even when already closed
        QCOMPARE(editorChanged.size(), 2);
        QCOMPARE(model.destination(), Destination::ScheduledTasks);
    }

    // The model may go while its project work waits on the store: what resumes afterwards touches
    // nothing of it.
    void releasedWhileProjectWorkWaits()
    {
        AppFixture app;
        auto& model = app.build();
        QVERIFY(app.signIn());
        const auto project = projectNamed("Garden");
        QVERIFY(awaitTask(model.saveProject(project))->ok());
        const LocalAccountData data = *model.localData();
        std::optional<StorageLock> held = EncryptedLocalStorage(app.dataDirectory() / "Local", data.context(),
                                                                app.keys).lock().value();
        int ended = 0;
        follow(model.refreshProjects(), ended);
        follow(model.deleteProject(project), ended);
        follow(model.saveProject(projectNamed("Late")), ended);
        app.model.reset();
        held.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ended, 3, 60000);
    }
};

QTEST_MAIN(tst_ApplicationModelCollections)
#include "tst_ApplicationModelCollections.moc"
